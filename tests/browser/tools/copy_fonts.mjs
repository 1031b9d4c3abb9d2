#!/usr/bin/env node
// Copies the six Inter files the page uses (Latin subset, 400/600/700, woff2 and woff) from the
// npm package into web/assets/fonts/ and writes web/licenses.txt with the font's licence.
// Run after `npm install` in tests/browser/ whenever the pinned @fontsource/inter changes.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = join(here, '..', 'node_modules', '@fontsource', 'inter');
const web = join(here, '..', '..', '..', 'web');
const version = JSON.parse(readFileSync(join(pkg, 'package.json'), 'utf8')).version;

mkdirSync(join(web, 'assets', 'fonts'), { recursive: true });
for (const weight of [400, 600, 700]) {
  for (const format of ['woff2', 'woff']) {
    const name = `inter-latin-${weight}-normal.${format}`;
    copyFileSync(join(pkg, 'files', name), join(web, 'assets', 'fonts', name));
  }
}

const notice = [
  'QUORVEX Local Console: licence notices of third-party components',
  '',
  'The console page uses no third-party code. It ships one typeface:',
  '',
  `Inter (weights 400, 600 and 700, Latin subset), from the npm package @fontsource/inter ${version}`,
  'Files: assets/fonts/inter-latin-*-normal.woff2, assets/fonts/inter-latin-*-normal.woff',
  '',
  '----------------------------------------------------------------------',
  '',
  readFileSync(join(pkg, 'LICENSE'), 'utf8').trimEnd(),
  '',
].join('\n');
writeFileSync(join(web, 'licenses.txt'), notice);
console.log(`copied Inter ${version} into ${web}`);
