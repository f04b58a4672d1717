// Syntax check of one page script: `node --check`, then a compile as a classic script, which is
// how the web view reads it. `node --check` alone takes the file as a CommonJS module, which
// accepts a top-level `return` that a page would reject.
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const vm = require('vm');

const file = process.argv[2];
if (!file) {
  console.error('usage: node check_page_script.cjs FILE.js');
  process.exit(2);
}
try {
  execFileSync(process.execPath, ['--check', file], { stdio: 'inherit' });
} catch (_) {
  process.exit(1);
}
try {
  new vm.Script(fs.readFileSync(file, 'utf8'), { filename: file });
} catch (error) {
  console.error(String(error.stack || error));
  process.exit(1);
}
