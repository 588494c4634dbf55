// PDF writing through qpdf: version 1.3, the image alone on its page at one point per pixel, on one
// optional content group (the layer "Layer 1"); a document of many pages is so made page by page. The PDF
// library throws; nothing leaves this file but a value or an error text. This file uses std::shared_ptr
// throughout; the PDF library's old smart pointer stays out of the way.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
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

// Writes a page's deflated samples into the writer's pipeline when it reaches the page's image.
using SampleWriter = std::function<void(Pipeline*)>;

// A document as every PDF we write starts: the info dictionary and the one layer ("Layer 1"), on by
// default and listed in the catalog. Answers the layer's group, which every page's content is marked with.
QPDFObjectHandle start_document(QPDF& pdf) {
    std::call_once(flate_level_once, [] { Pl_Flate::setCompressionLevel(kPdfFlateLevel); });
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();

    auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newString("Image"));
    info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
    pdf.getTrailer().replaceKey("/Info", info);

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
    return ocg;
}

// One page: a w × h image at one point per pixel, alone on the page, on the layer `ocg`. Its samples are
// written by `samples` only when the writer gets to them, deflated once, with no copy held here.
void add_image_page(QPDF& pdf, const QPDFObjectHandle& ocg, std::uint32_t w, std::uint32_t h, Bytes icc,
                    SampleWriter samples) {
    const std::string wt = float_text(page_points(w));
    const std::string ht = float_text(page_points(h));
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
    image.replaceStreamData(std::move(samples), QPDFObjectHandle::newName("/FlateDecode"),
                            QPDFObjectHandle::newNull());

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
}

// Deflates samples into the writer's pipeline.
void deflate_into(Pipeline* p, const std::uint8_t* samples, std::size_t n) {
    Pl_Flate deflate("image samples", p, Pl_Flate::a_deflate);
    deflate.write(samples, n);
    deflate.finish();
}

// The writer's settings for every document: version 1.3, streams as given (the samples are deflated already,
// and the page content, a few bytes, stays readable), and the trailer's /ID made from the content rather
// than the clock, so the same pictures always give the same file.
void write_document(QPDF& pdf, QPDFWriter& writer) {
    writer.forcePDFVersion("1.3");
    writer.setDeterministicID(true);
    writer.setObjectStreamMode(qpdf_o_disable);  // object streams need 1.5
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    (void)pdf;
}

Result<Buffer> pdf_encode_unchecked(const Image& rgb8, Bytes icc) {
    QPDF pdf;
    const auto ocg = start_document(pdf);
    const std::uint8_t* samples = rgb8.data();
    const std::size_t sample_bytes = rgb8.byte_size();
    add_image_page(pdf, ocg, rgb8.width(), rgb8.height(), icc,
                   [samples, sample_bytes](Pipeline* p) { deflate_into(p, samples, sample_bytes); });
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    write_document(pdf, writer);
    const std::shared_ptr<::Buffer> out = writer.getBufferSharedPointer();  // the PDF library's own Buffer
    return Buffer(out->getBuffer(), out->getBuffer() + out->getSize());
}

// A failure of ours inside the writer (a page that cannot be made, a sink that cannot write): it unwinds
// the PDF library, and its text is the document's error.
struct PageFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The writer's output handed on to a sink piece by piece.
class SinkPipeline : public Pipeline {
  public:
    explicit SinkPipeline(const ByteSink& sink) : Pipeline("document", nullptr), sink_(sink) {}
    void write(unsigned char const* data, size_t len) override {
        if (auto ok = sink_({data, len}); !ok) throw PageFailure(ok.error());
    }
    void finish() override {}

  private:
    const ByteSink& sink_;
};

Status pdf_write_pages_unchecked(std::span<const PdfPage> pages, const ByteSink& sink) {
    QPDF pdf;
    const auto ocg = start_document(pdf);
    for (const PdfPage& page : pages) {
        const PdfPage* pg = &page;
        add_image_page(pdf, ocg, page.width, page.height, page.icc, [pg](Pipeline* p) {
            auto img = pg->samples();
            if (!img) throw PageFailure(img.error());
            if (img->layout() != Layout::Rgb8 || img->width() != pg->width || img->height() != pg->height)
                throw PageFailure("A page's picture does not have the page's size");
            deflate_into(p, img->data(), img->byte_size());
        });
    }
    SinkPipeline out(sink);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&out);
    write_document(pdf, writer);
    return {};
}

}  // namespace

namespace {

// qpdf, the page callbacks and the allocator report by throwing: each failure becomes the writer's text.
template <class Work>
auto pdf_guarded(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const PageFailure& e) {
        return fail(e.what());
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    } catch (const std::exception& e) {
        return fail(std::string("PDF writing failed: ") + e.what());
    } catch (...) {
        return fail("PDF writing failed");
    }
}

}  // namespace

Status pdf_write_pages(std::span<const PdfPage> pages, const ByteSink& sink) {
    if (pages.empty()) return fail("A PDF needs at least one page");
    for (const PdfPage& p : pages)
        if (p.width == 0 || p.height == 0) return fail(unsupported_layout("PDF", Layout::Rgb8));
    return pdf_guarded([&] { return pdf_write_pages_unchecked(pages, sink); });
}

Result<Buffer> pdf_encode(const Image& rgb8, Bytes icc) {
    if (rgb8.layout() != Layout::Rgb8 || rgb8.empty()) return fail(unsupported_layout("PDF", rgb8.layout()));
    return pdf_guarded([&] { return pdf_encode_unchecked(rgb8, icc); });
}

}  // namespace vellumo::codecs
