// Layout checks of the console page by element boxes, at a laptop-sized and a phone-sized
// window: nothing reaches past the window or the workspace column, the rows that belong on one
// line stay on one line, and the primary button keeps its place at the right of the apply row.
// Boxes, not pixel comparisons, so that a new browser's font rendering does not break them.

export const windowSizes = {
  laptop: { width: 1280, height: 800 },
  phone: { width: 390, height: 844 },
};

// The page's own narrow layout starts at this width and below (app.css): the apply row stacks.
const narrowWidth = 760;

// Faults of the layout as the window is now; an empty list when there are none.
export function layoutFaults(page) {
  return page.evaluate((narrowWidth) => {
    const faults = [];
    const slack = 1; // px of rounding
    const visible = (el) => el.checkVisibility() && el.getClientRects().length > 0;
    const name = (el) => {
      const key = el.getAttribute('data-key');
      const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
      return `${el.localName}${key ? `[${key}]` : cls}`;
    };
    const text = (el) => (el.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 40);

    const width = window.innerWidth;
    const scrolled = document.documentElement.scrollWidth;
    if (scrolled > width) faults.push(`the page is ${scrolled} px wide in a ${width} px window`);

    // Every element and every piece of text inside the window; inside main, inside the
    // workspace column (its first child spans the column).
    const main = document.querySelector('main');
    const first = main && main.firstElementChild;
    const column = first ? first.getBoundingClientRect() : null;
    const roots = ['header', 'main', 'footer', 'dialog[open]'].map((s) => document.querySelector(s)).filter(Boolean);
    const outside = (r, left, right) => r.width > 0 && (r.left < left - slack || r.right > right + slack);
    for (const root of roots) {
      const inMain = root === main && column;
      const [left, right] = inMain ? [column.left, column.right] : [0, width];
      for (const el of inMain ? root.querySelectorAll('*') : [root, ...root.querySelectorAll('*')]) {
        if (!visible(el) || el.closest('svg') !== null && el.localName !== 'svg') continue;
        if (outside(el.getBoundingClientRect(), left, right)) {
          faults.push(`${name(el)} "${text(el)}" reaches past the ${inMain ? 'workspace column' : 'window'}`);
        }
      }
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.nodeValue.trim() || !visible(node.parentElement)) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        if (outside(range.getBoundingClientRect(), left, right)) {
          faults.push(`the text "${node.nodeValue.trim().slice(0, 40)}" reaches past the ${inMain ? 'workspace column' : 'window'}`);
        }
      }
    }

    // Rows whose parts share one line at every size.
    const overlapping = (a, b) => a.top < b.bottom - slack && b.top < a.bottom - slack;
    const oneLine = ['header.top', 'main .comparison', 'main .summary', 'main .tool-boxes', 'main .actions:not(.apply-notes .actions)'];
    for (const sel of oneLine) {
      for (const row of document.querySelectorAll(sel)) {
        if (!visible(row)) continue;
        const parts = Array.from(row.children).filter(visible).map((el) => [el, el.getBoundingClientRect()]);
        for (const [el, r] of parts.slice(1)) {
          if (!overlapping(parts[0][1], r)) faults.push(`${sel} wraps: ${name(el)} "${text(el)}" is on a line of its own`);
        }
      }
    }

    // Short items that may move to the next line as a whole but never break inside: the
    // footer's items, the device label, and the apply row's text actions (one a line).
    for (const el of document.querySelectorAll('footer > span:not(.dot), header .device, main .apply-notes .actions > *')) {
      const style = getComputedStyle(el);
      const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
      const lines = Math.max(el.getClientRects().length, Math.round(el.getBoundingClientRect().height / lineHeight));
      if (visible(el) && lines > 1) faults.push(`${name(el)} "${text(el)}" breaks across lines`);
    }

    // The apply row: the primary button (or the connection's state) ends at the row's right
    // edge; beside the notes on a wide window, full width above them on a narrow one.
    const row = document.querySelector('main .apply-row');
    if (row && visible(row)) {
      const end = row.lastElementChild;
      const notes = row.querySelector(':scope > .apply-notes');
      const r = row.getBoundingClientRect();
      const e = end.getBoundingClientRect();
      if (end !== notes && Math.abs(e.right - r.right) > slack) {
        faults.push(`${name(end)} "${text(end)}" ends ${Math.round(r.right - e.right)} px left of the apply row's right edge`);
      }
      if (notes && end !== notes) {
        const n = notes.getBoundingClientRect();
        if (width > narrowWidth) {
          if (!overlapping(n, e) || n.right > e.left + slack) {
            faults.push(`${name(end)} "${text(end)}" is not beside the notes of the apply row`);
          }
        } else if (e.bottom > n.top + slack || (end.matches('button') && Math.abs(e.left - r.left) > slack)) {
          faults.push(`${name(end)} "${text(end)}" is not above the notes at the row's full width`);
        }
      }
    }
    // The next step in reach: the primary button inside the first screen, as the page opens.
    for (const el of document.querySelectorAll('main button.primary')) {
      if (!visible(el)) continue;
      const r = el.getBoundingClientRect();
      const top = r.top + window.scrollY;
      const left = r.left + window.scrollX;
      if (top < -slack || left < -slack || top + r.height > window.innerHeight + slack || left + r.width > width + slack) {
        faults.push(`${name(el)} "${text(el)}" spans ${Math.round(top)}–${Math.round(top + r.height)} px, past the first screen of ${window.innerHeight} px`);
      }
    }
    return faults;
  }, narrowWidth);
}

// The faults at each window size ({laptop: [...], phone: [...]}); the window's size is put back
// afterwards.
export async function layoutAtSizes(page) {
  const before = page.viewportSize();
  const found = {};
  for (const [size, viewport] of Object.entries(windowSizes)) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    found[size] = await layoutFaults(page);
  }
  await page.setViewportSize(before);
  return found;
}
