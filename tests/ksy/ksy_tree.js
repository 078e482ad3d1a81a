// SPDX-License-Identifier: MIT
// Compiles a .ksy with the Kaitai Struct compiler (under node's default stack), parses streams with
// the JavaScript it makes, and prints one JSON object: the description's enums as the compiled module
// holds them, and per stream either the parsed tree or the error the parse threw.
//
//   node ksy_tree.js NODE_MODULES DESCRIPTION.ksy [--python FILE] HEX...
//
// A tree is every object as {"_type": class, field: value...}: the fields of its seq (absent ones
// left out), the value instances it declares, byte arrays as upper-case hex. --python FILE also
// compiles the description to Python and writes the module to FILE.
"use strict";
const fs = require("fs");
const path = require("path");
const modules = process.argv[2];
const yaml = require(path.join(modules, "js-yaml"));
const compiler = require(path.join(modules, "kaitai-struct-compiler"));
const KaitaiStream = require(path.join(modules, "kaitai-struct", "KaitaiStream"));

let args = process.argv.slice(4);
let pythonFile = null;
if (args[0] === "--python") {
  pythonFile = args[1];
  args = args.slice(2);
}

const ksy = yaml.load(fs.readFileSync(process.argv[3], "utf8"));
// The compiler's names: ids in lowerCamelCase, types in UpperCamelCase, underscores dropped.
const upper = (part) => part.charAt(0).toUpperCase() + part.slice(1);
const className = (id) => id.split("_").filter((p) => p !== "").map(upper).join("");
const camel = (id) => { const c = className(id); return c.charAt(0).toLowerCase() + c.slice(1); };
const typesByClass = {};
for (const [name, type] of Object.entries(ksy.types || {})) typesByClass[className(name)] = { name, type };
typesByClass[className(ksy.meta.id)] = { name: ksy.meta.id, type: ksy };

const hex = (bytes) => Buffer.from(bytes).toString("hex").toUpperCase();

function tree(v) {
  if (v === undefined || v === null) return null;
  if (v instanceof Uint8Array) return hex(v);
  if (Array.isArray(v)) return v.map(tree);
  if (typeof v === "number" && !Number.isFinite(v)) return String(v);
  if (typeof v !== "object") return v;
  const found = typesByClass[v.constructor.name];
  if (!found) throw new Error("an object of no known type: " + v.constructor.name);
  const out = { _type: found.name };
  for (const field of found.type.seq || []) {
    const got = v[camel(field.id)];
    if (got !== undefined) out[field.id] = tree(got);
  }
  for (const [id, instance] of Object.entries(found.type.instances || {})) {
    if ("value" in instance) out[id] = tree(v[camel(id)]);
  }
  return out;
}

function errorOf(error) {
  return { name: error && error.constructor ? error.constructor.name : typeof error, message: String(error && error.message) };
}

async function main() {
  const files = await compiler.compile("javascript", ksy, null, false);
  if (pythonFile) {
    const python = await compiler.compile("python", ksy, null, false);
    fs.writeFileSync(pythonFile, Object.values(python)[0]);
  }
  const mainName = className(ksy.meta.id);
  const module = { exports: {} };
  // The compiled parser is a UMD module that asks for "kaitai-struct/KaitaiStream".
  const load = new Function("module", "exports", "require", files[mainName + ".js"]);
  load(module, module.exports, (name) => (name.endsWith("KaitaiStream") ? KaitaiStream : require(name)));
  const Parser = module.exports[mainName] || module.exports;
  const enums = {};
  for (const [name, members] of Object.entries(ksy.enums || {})) {
    const compiled = Parser[className(name)];
    enums[name] = {};
    for (const number of Object.keys(members)) enums[name][number] = compiled[number];
  }
  const streams = args.map((text) => {
    const bytes = Buffer.from(text, "hex");
    let parsed;
    try {
      parsed = new Parser(new KaitaiStream(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)));
    } catch (error) {
      return { error: errorOf(error) };
    }
    return { tree: tree(parsed) };
  });
  console.log(JSON.stringify({ enums, streams }));
}

main().catch((error) => {
  console.error("ksy_tree: " + (error && error.stack ? error.stack : JSON.stringify(error)));
  process.exit(1);
});
