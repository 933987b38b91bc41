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

// Where a finger taps screen row `row` (0 the title) on its left ('L') or right ('R')
// half, in the unit `scope` selects within ('' for the page's first): the row's middle, a
// quarter of the screen in from its edge.
export function screenRowPoint(page, row, half, scope = '') {
  return page.evaluate(
    ([row, half, scope]) => {
      const screen = document.querySelector(`${scope} [data-part="screen"]`);
      const box = screen.getBoundingClientRect();
      const r = screen.querySelectorAll('.row')[row].getBoundingClientRect();
      return { x: box.left + box.width * (half === 'L' ? 0.25 : 0.75), y: r.top + r.height / 2 };
    },
    [row, half, scope],
  );
}
