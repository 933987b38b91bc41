// The files of page/cdu/ as the program will serve them: a flat folder of types it can
// name, every reference from the page to a file that is there, one button per key, and a
// manifest whose icons are the PNGs it says.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { kKeyNames } from '../../page/cdu/keys.mjs';

const kDir = fileURLToPath(new URL('../../page/cdu/', import.meta.url));
const kServedTypes = ['.html', '.css', '.js', '.mjs', '.webmanifest', '.png', '.svg'];
const files = fs.readdirSync(kDir, { withFileTypes: true });
const read = (name) => fs.readFileSync(path.join(kDir, name), 'utf8');
const html = read('index.html');

// Width and height of a PNG, and its colour type, from its IHDR chunk.
function pngHeader(name) {
  const bytes = fs.readFileSync(path.join(kDir, name));
  assert.deepEqual(
    [...bytes.subarray(0, 8)],
    [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
    `${name} is a PNG`,
  );
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR', `${name} starts with IHDR`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] };
}

describe('page files', () => {
  test('one flat folder of file types the program serves', () => {
    for (const f of files) {
      assert.ok(f.isFile(), `${f.name} is a plain file (no subfolders)`);
      assert.ok(
        kServedTypes.includes(path.extname(f.name)),
        `${f.name} has a type the program serves`,
      );
      assert.match(f.name, /^[A-Za-z0-9._-]+$/, `${f.name} needs no escaping in a path`);
    }
  });

  test('the page refers to its files by absolute /cdu/ paths that exist', () => {
    const refs = [...html.matchAll(/\s(?:href|src)="([^"]*)"/g)].map((m) => m[1]);
    assert.ok(refs.length > 0);
    for (const ref of refs) {
      assert.match(ref, /^\/cdu\/[A-Za-z0-9._-]+$/, `reference ${ref}`);
      assert.ok(fs.existsSync(path.join(kDir, ref.slice(5))), `${ref} exists`);
    }
  });

  test('modules import their neighbours by relative paths that exist', () => {
    for (const f of files.filter((f) => f.name.endsWith('.mjs'))) {
      for (const m of read(f.name).matchAll(/^import[^'"]*['"]([^'"]+)['"]/gm)) {
        assert.match(m[1], /^\.\/[A-Za-z0-9_-]+\.mjs$/, `${f.name} imports ${m[1]}`);
        assert.ok(fs.existsSync(path.join(kDir, m[1])), `${f.name}: ${m[1]} exists`);
      }
    }
  });

  test('one button per key, and none for keys the program does not know', () => {
    const keys = [...html.matchAll(/data-key="([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual([...keys].sort(), [...kKeyNames].sort());
  });

  test('the manifest opens /cdu on its own, black, with PNG icons of the sizes it names', () => {
    const manifest = JSON.parse(read('cdu.webmanifest'));
    assert.equal(manifest.start_url, '/cdu');
    assert.equal(manifest.display, 'standalone');
    assert.equal(manifest.background_color, '#000000');
    assert.ok(
      manifest.start_url.startsWith(manifest.scope),
      'start_url within scope, else browsers drop it',
    );
    assert.ok(manifest.name && manifest.short_name);
    const sizes = [];
    for (const icon of manifest.icons) {
      assert.match(icon.src, /^\/cdu\/[A-Za-z0-9._-]+\.png$/);
      assert.equal(icon.type, 'image/png');
      const { width, height, colourType } = pngHeader(icon.src.slice(5));
      assert.equal(icon.sizes, `${width}x${height}`, icon.src);
      assert.equal(colourType, 2, `${icon.src}: opaque RGB, as home screens want`);
      sizes.push(width);
    }
    assert.ok(sizes.includes(192) && sizes.includes(512), `icon sizes ${sizes}`);
    assert.match(html, /<link rel="manifest" href="\/cdu\/cdu\.webmanifest">/);
  });
});
