// Menus: open from their button, move with the arrow keys, close on Escape or a press outside.
// One menu is open at a time; its name is page.menu.
import { byKey, h, icon } from './dom.js';
import { draw, page } from './page.js';

export function toggleMenu(name, focus = 'checked') {
  page.menu = page.menu === name ? '' : name;
  page.focusMenu = page.menu ? focus : '';
  draw();
}

function menuItems(name) {
  return Array.from(document.querySelectorAll(`#${name}-menu [role^="menuitem"]:not([disabled])`));
}

export function focusMenuItem(name, which) {
  const items = menuItems(name);
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  let next;
  if (which === 'first') next = 0;
  else if (which === 'last') next = items.length - 1;
  else if (which === 'next') next = at < 0 ? 0 : (at + 1) % items.length;
  else if (which === 'previous') next = at <= 0 ? items.length - 1 : at - 1;
  else next = Math.max(0, items.findIndex((el) => el.getAttribute('aria-checked') === 'true'));
  items[next].focus();
}

function closeMenu(returnFocus) {
  const name = page.menu;
  page.menu = '';
  draw();
  if (returnFocus) {
    const button = byKey(`${name}-button`);
    if (button) button.focus();
  }
}

// Key handler of a menu's button: the arrows open the menu on its first or last entry.
export function menuButtonKeys(name) {
  return (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    if (page.menu !== name) toggleMenu(name, e.key === 'ArrowDown' ? 'first' : 'last');
    else focusMenuItem(name, e.key === 'ArrowDown' ? 'first' : 'last');
  };
}

function menuKeys(name) {
  const moves = { ArrowDown: 'next', ArrowUp: 'previous', Home: 'first', End: 'last' };
  return (e) => {
    if (moves[e.key]) {
      e.preventDefault();
      focusMenuItem(name, moves[e.key]);
    } else if (e.key === 'Tab') {
      // Focus moves on as usual; the menu closes once it has left.
      setTimeout(() => page.menu === name && closeMenu(false));
    }
  };
}

// Escape anywhere on the page closes the open menu and returns focus to its button.
export function escapeMenu(e) {
  if (e.key === 'Escape' && page.menu) {
    e.preventDefault();
    closeMenu(true);
  }
}

// A press outside the selection area closes the open menu.
export function pressOutsideMenu(e) {
  if (page.menu && !e.target.closest('.selection')) closeMenu(false);
}

// A menu of radio entries: { key, name, note, checked, disabled, choose, side }. A side action
// ({ key, text, label, disabled, choose }) is a plain item beside its entry, reached with the
// arrows like the entries.
export function menu(name, title, entries) {
  return h(
    'div',
    { class: 'menu', id: `${name}-menu` },
    h('p', { class: 'menu-title', id: `${name}-menu-title` }, title),
    h(
      'ul',
      { role: 'menu', 'aria-labelledby': `${name}-menu-title`, onkeydown: menuKeys(name) },
      entries.map((entry) =>
        h(
          'li',
          { role: 'none', class: entry.side ? 'menu-row' : false },
          h(
            'button',
            {
              type: 'button',
              role: 'menuitemradio',
              class: 'menu-item',
              key: entry.key,
              'aria-checked': entry.checked ? 'true' : 'false',
              tabindex: -1, // arrows move within a menu; Tab leaves it
              disabled: entry.disabled,
              onclick: () => {
                page.focusKey = `${name}-button`; // back to the menu's button once drawn
                entry.choose();
              },
            },
            h('span', { class: 'menu-name' }, entry.name),
            h('span', { class: 'menu-note' }, entry.note),
            entry.checked ? icon('check') : h('span', { class: 'icon' }),
          ),
          entry.side && sideItem(name, entry.side),
        ),
      ),
    ),
  );
}

function sideItem(name, side) {
  return h(
    'button',
    {
      type: 'button',
      role: 'menuitem',
      class: 'menu-side link',
      key: side.key,
      'aria-label': side.label,
      tabindex: -1,
      disabled: side.disabled,
      onclick: () => {
        page.focusKey = `${name}-button`;
        side.choose();
      },
    },
    side.text,
  );
}
