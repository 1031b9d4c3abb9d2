// axe-core in the page under test, checking WCAG 2.1 A and AA (contrast, names of controls,
// roles, landmarks, dialog labelling).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Injected by the browser, not by the page, so the console's script policy does not apply.
export function addAxe(page) {
  return page.addInitScript({ content: axeSource });
}

// Runs axe over the page as it is now; gives one line per violation and node.
export async function violations(page) {
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} (${n.failureSummary})`));
  });
}
