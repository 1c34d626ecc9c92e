#pragma once
// How a page finds its first paint, once: paint timing where the engine has
// it, else the frame after the first layout. Calls `report(epochMs)`, which the
// script before it must define. The app's bench mode and the start-up
// benchmark's bare window both measure with these words (a header only, so the
// bare window links nothing of the app).

namespace morquel::platform::gtk {

inline constexpr const char* kFirstPaintWatch = R"JS(
  let reported = false;
  const once = (t) => { if (!reported) { reported = true; report(t); } };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) once(performance.timeOrigin + e.startTime);
    }).observe({ type: "paint", buffered: true });
  } catch (e) {}
  // Engines without paint timing: the frame after the first layout.
  addEventListener("DOMContentLoaded", () => requestAnimationFrame(() =>
    requestAnimationFrame(() => setTimeout(() => once(performance.timeOrigin + performance.now()), 500))));
)JS";

}  // namespace morquel::platform::gtk
