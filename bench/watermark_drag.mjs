// The watermark canvas's box dragged in the real window as a user drags it, for the benchmarks that drive the
// window: around a circle for `ms`, one pointer move per frame (with `hover`, the pointer only moves over it).
// Answers each frame's gap (ms), the page's own work per move (a message posted after the move is handled after
// the page's work for it: render and drawing), and whether the canvas drew in a worker.
export const dragWatermark = (s, ms, hover = false) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const ms = arguments[0];
     const c = document.querySelector("[data-testid=wm-canvas]");
     const r = c.getBoundingClientRect();
     // The box: 30 % of the fitted picture's width at the lower right (the defaults).
     const k = Math.min(c.width / 4000, c.height / 3000);
     const ox = (c.width - 4000 * k) / 2, oy = (c.height - 3000 * k) / 2;
     const sx = r.left + ox + (4000 - 600) * k, sy = r.top + oy + (3000 - 300) * k;
     const fire = (type, x, y) => c.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));
     fire("mousemove", sx, sy);
     if (!arguments[1]) fire("mousedown", sx, sy);
     const gaps = [];
     const work = [];
     const ping = new MessageChannel();
     let sent = 0;
     // A message posted after the move is handled after the page's own work for it (render and drawing).
     ping.port1.onmessage = () => work.push(performance.now() - sent);
     let last = performance.now();
     const t0 = last;
     const step = (now) => {
       gaps.push(now - last);
       last = now;
       const a = (now - t0) / 700;
       sent = performance.now();
       fire("mousemove", sx - 120 + Math.cos(a) * 100, sy - 80 + Math.sin(a) * 60);
       ping.port2.postMessage(0);
       if (now - t0 < ms) requestAnimationFrame(step);
       else {
         fire("mouseup", sx, sy);
         done({ gaps, work, inWorker: c.dataset.inWorker });
       }
     };
     requestAnimationFrame(step);`,
    ms,
    hover,
  );
