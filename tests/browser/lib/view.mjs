// Reads what the console page shows, as text a person would read, and waits for it.
import assert from 'node:assert/strict';

// The visible texts and control states of the current view. Absent parts read as null.
export function readView(page) {
  return page.evaluate(() => {
    // The text as written (innerText would apply the stylesheet's capitals), from visible
    // elements only, with a blank between elements.
    const words = (el) =>
      Array.from(el.childNodes)
        .map((n) => (n.nodeType === Node.TEXT_NODE ? n.nodeValue : n.nodeType === Node.ELEMENT_NODE && n.checkVisibility() ? ` ${words(n)} ` : ''))
        .join('');
    const clean = (s) => s.replace(/\s+/g, ' ').trim();
    const text = (sel, root = document) => {
      const el = root.querySelector(sel);
      return el && el.checkVisibility() ? clean(words(el)) : null;
    };
    const primary = document.querySelector('main button.primary');
    const dialog = document.querySelector('dialog');
    const menu = document.querySelector('.menu');
    const sides = document.querySelectorAll('.comparison .side');
    const buttons = Array.from(document.querySelectorAll('main button'))
      .filter((b) => b.checkVisibility() && b.closest('.menu') === null)
      .map((b) => clean(words(b)) + (b.disabled ? ' (disabled)' : ''));
    return {
      label: text('header .tag'),
      device: text('header .device'),
      eyebrow: text('main .eyebrow'),
      title: text('main h1'),
      lead: text('main .lead'),
      tool: text('#tool-value'),
      model: text('main .model'),
      compare: sides.length
        ? Array.from(sides).map((s) => clean(words(s))).join(' → ')
        : null,
      status: text('main [role="status"]'),
      waiting: text('main .waiting > p'),
      failure: text('main [role="alert"]'),
      note: text('main .apply-note'),
      primary: primary ? clean(words(primary)) + (primary.disabled ? ' (disabled)' : '') : null,
      buttons,
      footer: text('footer'),
      changes: document.querySelector('#change-list')
        ? [text('#change-list .change-head')].concat(
            Array.from(document.querySelectorAll('#change-list li')).map((li) => clean(words(li))),
          )
        : null,
      // Entries read as their text with a check mark on the chosen one; side actions (Remove)
      // as their accessible names.
      menu: menu
        ? [text('.menu-title', menu)].concat(
            Array.from(menu.querySelectorAll('[role^="menuitem"]')).map((b) =>
              b.getAttribute('role') === 'menuitemradio'
                ? clean(words(b)) + (b.getAttribute('aria-checked') === 'true' ? ' ✓' : '')
                : b.getAttribute('aria-label') + (b.disabled ? ' (disabled)' : ''),
            ),
          )
        : null,
      dialog: dialog && dialog.open ? text('h2', dialog) : null,
      // The runtime view's own parts.
      details: Array.from(document.querySelectorAll('main .details .detail, main .demo-line')).map((d) => clean(words(d))),
      connection: text('main .summary .side:first-child dd'),
      configuration: text('main .summary .side:last-child dd'),
      tools: Array.from(document.querySelectorAll('main .tools input[type="checkbox"]')).map(
        (b) => clean(words(b.closest('label'))) + (b.checked ? ' ✓' : '') + (b.disabled ? ' (disabled)' : ''),
      ),
      hint: text('main .tools-hint'),
      toolsError: text('main .tools-error'),
      issue: Array.from(document.querySelectorAll('main .issue p')).map((p) => clean(words(p))),
      authorize: text('main .authorize'),
      applyState: text('main .apply-state'),
      failures: Array.from(document.querySelectorAll('main [role="alert"]')).map((el) => el.textContent),
    };
  });
}

// Retries fn until it stops throwing, then gives its result; after `timeout` ms the last
// failure is thrown.
export async function eventually(fn, timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      return await fn();
    } catch (err) {
      if (Date.now() > until) throw err;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Waits until every key of `expected` reads as given in the view.
export async function see(page, expected, timeout) {
  return eventually(async () => {
    const view = await readView(page);
    const shown = Object.fromEntries(Object.keys(expected).map((k) => [k, view[k]]));
    assert.deepEqual(shown, expected);
    return view;
  }, timeout);
}

// The data-key of the focused element, or its tag when it has none, and whether it is inside
// the open dialog.
export function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    return {
      key: (el && el.getAttribute('data-key')) || (el ? el.localName : null),
      name: el ? (el.getAttribute('aria-label') || el.innerText || '').trim() : null,
      inDialog: Boolean(el && el.closest('dialog[open]')),
    };
  });
}

// The runtime view's activity section as read: the connection's facts ("label: value"), the
// session's counts, and each listed request by its parts; null while the section is not shown.
export function readActivity(page) {
  return page.evaluate(() => {
    const section = document.querySelector('main .activity');
    if (!section || !section.checkVisibility()) return null;
    const clean = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
    const part = (li, sel) => clean(li.querySelector(sel));
    return {
      facts: Array.from(section.querySelectorAll('.connection-facts .fact')).map((f) => `${clean(f.querySelector('dt'))}: ${clean(f.querySelector('dd'))}`),
      ends: section.querySelector('.connection-facts time')?.getAttribute('datetime') ?? null,
      counts: clean(section.querySelector('.activity-counts')),
      requests: Array.from(section.querySelectorAll('.request')).map((li) => ({
        at: li.querySelector('time')?.getAttribute('datetime') ?? null,
        tool: part(li, '.request-tool'),
        model: part(li, '.request-model'),
        status: part(li, '.request-status'),
        end: part(li, '.request-end'),
        facts: part(li, '.request-facts'),
        failed: li.classList.contains('request-failed'),
      })),
    };
  });
}
