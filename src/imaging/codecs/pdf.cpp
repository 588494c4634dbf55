// One-page PDF writing through qpdf: version 1.3, the image alone on its page at one point per pixel, on one
// optional content group (the layer "Layer 1"). The PDF library throws; nothing leaves this file but a value
// or an error text. This file uses std::shared_ptr throughout; the PDF library's old smart pointer stays out
// of the way.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {
namespace {

// Shortest decimal text that reads back as the same float, for PDF numbers.
std::string float_text(float v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Page side in points for a pixel count. The page is sized in millimetres at 72 dpi ((px × 25.4) / 72, in
// single precision) and written back in points the same way (mm × 72 / 25.4), so the number in the file is
// the float a millimetre-based writer ends up with: 800 px gives 800 to within a float's last digit.
float page_points(std::uint32_t px) {
    const float mm = (static_cast<float>(px) * 25.4f) / 72.0f;
    return (mm * 72.0f) / 25.4f;
}

// Deflate level for PDF image samples: zlib's fastest level. Photos barely compress further at higher levels
// (noise dominates), while level 6 costs several times the time on a 12 MP page. The level is a process-wide
// setting of the PDF library; only this file uses it, and it is set once before the first document.
constexpr int kPdfFlateLevel = 1;
std::once_flag flate_level_once;

// The profile as an ICCBased colour space stream (deflated like the samples).
QPDFObjectHandle icc_color_space(QPDF& pdf, Bytes icc) {
    auto stream = QPDFObjectHandle::newStream(&pdf);
    stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    stream.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName("/DeviceRGB"));
    stream.replaceStreamData(
        [icc](Pipeline* p) {
            Pl_Flate deflate("ICC profile", p, Pl_Flate::a_deflate);
            deflate.write(icc.data(), icc.size());
            deflate.finish();
        },
        QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    auto space = QPDFObjectHandle::newArray();
    space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    space.appendItem(stream);
    return space;
}

Result<Buffer> pdf_encode_unchecked(const Image& rgb8, Bytes icc) {
    std::call_once(flate_level_once, [] { Pl_Flate::setCompressionLevel(kPdfFlateLevel); });

    const std::uint32_t w = rgb8.width();
    const std::uint32_t h = rgb8.height();
    const std::string wt = float_text(page_points(w));
    const std::string ht = float_text(page_points(h));

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();

    auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newString("Image"));
    info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
    pdf.getTrailer().replaceKey("/Info", info);

    // The layer: one optional content group, on by default, listed in the catalog.
    auto ocg = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Layer 1) >>"));
    auto ocgs = QPDFObjectHandle::newArray();
    ocgs.appendItem(ocg);
    auto ocdefault = QPDFObjectHandle::newDictionary();
    ocdefault.replaceKey("/Order", ocgs.shallowCopy());
    ocdefault.replaceKey("/ON", ocgs.shallowCopy());
    auto ocprops = QPDFObjectHandle::newDictionary();
    ocprops.replaceKey("/OCGs", ocgs);
    ocprops.replaceKey("/D", ocdefault);
    pdf.getRoot().replaceKey("/OCProperties", ocprops);

    // The samples go straight from the image through deflate into the writer's pipeline: no copy of the raw
    // samples, and compressed exactly once.
    auto image = QPDFObjectHandle::newStream(&pdf);
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    dict.replaceKey("/ColorSpace",
                    icc.empty() ? QPDFObjectHandle::newName("/DeviceRGB") : icc_color_space(pdf, icc));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
    const std::uint8_t* samples = rgb8.data();
    const std::size_t sample_bytes = rgb8.byte_size();
    image.replaceStreamData(
        [samples, sample_bytes](Pipeline* p) {
            Pl_Flate deflate("image samples", p, Pl_Flate::a_deflate);
            deflate.write(samples, sample_bytes);
            deflate.finish();
        },
        QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());

    const std::string content = "/OC /MC0 BDC\nq\n" + wt + " 0 0 " + ht + " 0 0 cm\n/Im0 Do\nQ\nEMC\n";
    auto contents = QPDFObjectHandle::newStream(&pdf, content);

    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/MC0", ocg);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/Properties", properties);

    auto mediabox = QPDFObjectHandle::newArray();
    mediabox.appendItem(QPDFObjectHandle::newInteger(0));
    mediabox.appendItem(QPDFObjectHandle::newInteger(0));
    mediabox.appendItem(QPDFObjectHandle::newReal(wt));
    mediabox.appendItem(QPDFObjectHandle::newReal(ht));

    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", mediabox);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.forcePDFVersion("1.3");
    writer.setObjectStreamMode(qpdf_o_disable);  // object streams need 1.5
    // Streams go out as given: the samples are deflated already, and the page content (a few bytes) stays
    // readable.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    const std::shared_ptr<::Buffer> out = writer.getBufferSharedPointer();  // the PDF library's own Buffer
    return Buffer(out->getBuffer(), out->getBuffer() + out->getSize());
}

}  // namespace

Result<Buffer> pdf_encode(const Image& rgb8, Bytes icc) {
    if (rgb8.layout() != Layout::Rgb8 || rgb8.empty()) return fail(unsupported_layout("PDF", rgb8.layout()));
    try {
        return pdf_encode_unchecked(rgb8, icc);
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    } catch (const std::exception& e) {
        return fail(std::string("PDF writing failed: ") + e.what());
    } catch (...) {
        return fail("PDF writing failed");
    }
}

}  // namespace vellumo::codecs
