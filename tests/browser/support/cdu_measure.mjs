// Where the CDU page puts things, in CSS pixels of the window.

// Every key's box, the unit's, the screen's and its rows', the strip's, and the
// document's size and scroll size.
export function measure(page) {
  return page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return {
        left: r.left,
        right: r.right,
        top: r.top,
        bottom: r.bottom,
        width: r.width,
        height: r.height,
        x: r.left + r.width / 2,
        y: r.top + r.height / 2,
      };
    };
    const keys = {};
    for (const b of document.querySelectorAll('button[data-key]')) {
      if (keys[b.dataset.key]) throw new Error(`two buttons for ${b.dataset.key}`);
      keys[b.dataset.key] = rect(b);
    }
    const root = document.documentElement;
    return {
      width: root.clientWidth,
      height: root.clientHeight,
      scrollWidth: root.scrollWidth,
      scrollHeight: root.scrollHeight,
      keys,
      unit: rect(document.getElementById('cdu')),
      screen: rect(document.getElementById('screen')),
      rows: [...document.querySelectorAll('#screen .row')].map(rect),
      strip: rect(document.querySelector('.strip')),
    };
  });
}

// The shorter side of the smallest key.
export function smallestKey(m) {
  return Math.min(...Object.values(m.keys).map((r) => Math.min(r.width, r.height)));
}
