// SPDX-License-Identifier: MIT
// Compiles a .ksy with the Kaitai Struct compiler to JavaScript, parses streams with it under the
// kaitai-struct runtime, and prints each stream's records as one JSON line: for each record its type,
// schema number and either its values (by the description's fields, in order) or its contents' hex.
//
//   node ksy_check.js NODE_MODULES DESCRIPTION.ksy STREAM...
"use strict";
const fs = require("fs");
const path = require("path");
const modules = process.argv[2];
const yaml = require(path.join(modules, "js-yaml"));
const compiler = require(path.join(modules, "kaitai-struct-compiler"));
const KaitaiStream = require(path.join(modules, "kaitai-struct", "KaitaiStream"));

const ksy = yaml.load(fs.readFileSync(process.argv[3], "utf8"));
// The compiler's names: ids in lowerCamelCase, types in UpperCamelCase, underscores dropped.
const upper = (part) => part.charAt(0).toUpperCase() + part.slice(1);
const className = (id) => id.split("_").filter((p) => p !== "").map(upper).join("");
const camel = (id) => { const c = className(id); return c.charAt(0).toLowerCase() + c.slice(1); };
const typesByClass = {};
for (const [name, type] of Object.entries(ksy.types)) typesByClass[className(name)] = { name, type };

const hex = (bytes) => Buffer.from(bytes).toString("hex").toUpperCase();

function value(v) {
  if (v === undefined || v === null) return null;
  if (v instanceof Uint8Array) return { hex: hex(v) };
  if (Array.isArray(v)) return v.map(value);
  if (typeof v !== "object") return typeof v === "number" && !Number.isFinite(v) ? String(v) : v;
  const found = typesByClass[v.constructor.name];
  if (!found) throw new Error("an object of no known type: " + v.constructor.name);
  switch (found.name) {
    case "form8_16":
    case "form16_32":
      return v.value;
    case "tslv_string":
      return { hex: hex(v.bytes) };
    case "record": {
      let contents = v.contents;
      // Switches again: by schema number (type_T) and by part of a long switch (types_LO_to_HI).
      for (;;) {
        const again = contents && typesByClass[contents.constructor.name];
        if (!again || !/^types?_/.test(again.name)) break;
        contents = contents.contents;
      }
      return {
        type: v.header.recordType,
        schema: v.header.schema,
        values: contents instanceof Uint8Array ? null : value(contents),
        hex: contents instanceof Uint8Array ? hex(contents) : null,
      };
    }
    default: {
      const fields = [];
      for (const field of found.type.seq || []) {
        if (field.valid) continue;  // a check of a count, not a value
        const got = v[camel(field.id)];
        if (got === undefined && field.if) continue;  // an optional value that is absent
        fields.push(value(got));
      }
      // Twip groups and date-times by the names the dump gives their parts.
      if (["twip_point", "twip_size", "twip_rect", "date_time"].includes(found.name)) {
        const named = {};
        (found.type.seq || []).forEach((field, i) => { named[field.id] = fields[i]; });
        return named;
      }
      return fields;
    }
  }
}

compiler.compile("javascript", ksy, null, false).then((files) => {
  const mainName = className(ksy.meta.id);
  const module = { exports: {} };
  // The compiled parser is a UMD module that asks for "kaitai-struct/KaitaiStream".
  const load = new Function("module", "exports", "require", files[mainName + ".js"]);
  load(module, module.exports, (name) => (name.endsWith("KaitaiStream") ? KaitaiStream : require(name)));
  const Parser = module.exports[mainName] || module.exports;
  for (const stream of process.argv.slice(4)) {
    const bytes = fs.readFileSync(stream);
    const parsed = new Parser(new KaitaiStream(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)));
    console.log(JSON.stringify(parsed.records.map(value)));
  }
}).catch((error) => {
  console.error("ksy_check: " + (error && error.stack ? error.stack : JSON.stringify(error)));
  process.exit(1);
});
