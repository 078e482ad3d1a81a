// SPDX-License-Identifier: MIT
// Compiles a .ksy to Python with the 0.10 Kaitai Struct compiler, the one whose output Debian's
// python3-kaitaistruct (0.10) runs, and prints the name of the main module it wrote into FOLDER.
//
//   node ksy_compile.js NODE_MODULES DESCRIPTION.ksy FOLDER
"use strict";
const fs = require("fs");
const path = require("path");
const [modules, ksyPath, folder] = process.argv.slice(2);
const yaml = require(path.join(modules, "js-yaml"));
const Compiler = require(path.join(modules, "kaitai-struct-compiler-0.10"));

const ksy = yaml.load(fs.readFileSync(ksyPath, "utf8"));
new Compiler().compile("python", ksy, null, false).then((files) => {
  for (const [name, source] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), source);
  console.log(ksy.meta.id);
}).catch((error) => {
  console.error("ksy_compile: " + (error && error.stack ? error.stack : JSON.stringify(error)));
  process.exit(1);
});
