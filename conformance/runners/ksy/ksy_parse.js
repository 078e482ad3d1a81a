// SPDX-License-Identifier: MIT
// The node half of the ksy runner: compiles a .ksy with the pinned Kaitai Struct compiler and parses
// streams with the JavaScript it makes, under the pinned kaitai-struct runtime.
//
//   node ksy_parse.js NODE_MODULES < JOB.json > RESULT.json
//
// JOB is {"ksy": path, "streams": [hex...], "python": path or null}; with "python", the description is
// also compiled to Python into that file. RESULT is {"streams": [...]} or {"compileError": text}, a
// stream either {"tree": parsed} or {"records": [...], "failed": {"offset", "error", "header"}}: the
// records parsed one by one before the one that threw, where that one starts, what it threw, and its
// header when the header alone parses there.
//
// A tree is every object as {"_type": its type in the .ksy, field: value...}: the fields of its seq
// (absent ones left out), the value instances it declares, byte arrays as upper-case hex, numbers
// that JSON cannot hold exactly (-0, NaN, the infinities, fractions) as {"_f8": their 64 bits in hex}.
"use strict";
const fs = require("fs");
const path = require("path");
const modules = process.argv[2];
const yaml = require(path.join(modules, "js-yaml"));
const compiler = require(path.join(modules, "kaitai-struct-compiler"));
const KaitaiStream = require(path.join(modules, "kaitai-struct", "KaitaiStream"));

const job = JSON.parse(fs.readFileSync(0, "utf8"));
const ksy = yaml.load(fs.readFileSync(job.ksy, "utf8"));
// The compiler's names: ids in lowerCamelCase, types in UpperCamelCase, underscores dropped.
const upper = (part) => part.charAt(0).toUpperCase() + part.slice(1);
const className = (id) => id.split("_").filter((p) => p !== "").map(upper).join("");
const camel = (id) => { const c = className(id); return c.charAt(0).toLowerCase() + c.slice(1); };
const typesByClass = {};
for (const [name, type] of Object.entries(ksy.types || {})) typesByClass[className(name)] = { name, type };
typesByClass[className(ksy.meta.id)] = { name: ksy.meta.id, type: ksy };

const hex = (bytes) => Buffer.from(bytes).toString("hex").toUpperCase();

function number(v) {
  if (Number.isInteger(v) && !Object.is(v, -0)) return v;
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, v);
  return { _f8: hex(new Uint8Array(view.buffer)) };
}

function tree(v) {
  if (v === undefined || v === null) return null;
  if (v instanceof Uint8Array) return hex(v);
  if (Array.isArray(v)) return v.map(tree);
  if (typeof v === "number") return number(v);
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
  const name = error && error.constructor ? error.constructor.name : typeof error;
  return name + ": " + String(error && error.message !== undefined ? error.message : error);
}

function parse(Parser, text) {
  const bytes = Buffer.from(text, "hex");
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
  try {
    return { tree: tree(new Parser(new KaitaiStream(buffer))) };
  } catch (whole) {
    // Where it threw: the records one by one, as `records` reads them.
    const io = new KaitaiStream(buffer);
    const records = [];
    for (;;) {
      const offset = io.pos;
      try {
        records.push(tree(new Parser.Record(io, null, null)));
      } catch (error) {
        let header = null;
        try {
          const at = new KaitaiStream(buffer);
          at.seek(offset);
          header = tree(new Parser.Header(at, null, null));
        } catch (ignored) {
          // too few bytes for a header
        }
        return { records, failed: { offset, error: errorOf(error), header } };
      }
      if (io.isEof()) return { records, failed: { offset: io.pos, error: errorOf(whole), header: null } };
    }
  }
}

async function main() {
  let files;
  try {
    files = await compiler.compile("javascript", ksy, null, false);
    if (job.python) fs.writeFileSync(job.python, Object.values(await compiler.compile("python", ksy, null, false))[0]);
  } catch (error) {
    console.log(JSON.stringify({ compileError: error && error.stack ? String(error.stack) : JSON.stringify(error) }));
    return;
  }
  const mainName = className(ksy.meta.id);
  const module = { exports: {} };
  // The compiled parser is a UMD module that asks for "kaitai-struct/KaitaiStream".
  const load = new Function("module", "exports", "require", files[mainName + ".js"]);
  load(module, module.exports, (name) => (name.endsWith("KaitaiStream") ? KaitaiStream : require(name)));
  const Parser = module.exports[mainName] || module.exports;
  console.log(JSON.stringify({ streams: job.streams.map((text) => parse(Parser, text)) }));
}

main().catch((error) => {
  console.error("ksy_parse: " + (error && error.stack ? error.stack : JSON.stringify(error)));
  process.exit(1);
});
