// Writes src/bridge/api.gen.ts, the interface's types of the bridge, from the same description
// the core builds into itself and checks every call against (server/api/*.json): one interface
// per record kind, `BridgeMethods` (method → {params, result}) and `BridgeStores` (store name →
// its state). Run by the typecheck, test and build scripts, so a fresh clone needs no step of
// its own; the output is not kept in git, so it can never disagree with the description.
//
//   node scripts/bridge-types.mjs [--check]   (--check: fail when the file is not current)
import { readFileSync, readdirSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compile } from "json-schema-to-typescript";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const apiDir = join(web, "..", "server", "api");
const out = join(web, "src", "bridge", "api.gen.ts");
const RECORDS = "records.json";

/** A file's references to the records point into the one schema; `partial` (our keyword: the
 * record with none of its members required) becomes TypeScript's Partial of the record; "null removes"
 * also lets each member be null. */
function toTypeScriptSchema(schema) {
  if (Array.isArray(schema)) return schema.map(toTypeScriptSchema);
  if (schema === null || typeof schema !== "object") return schema;
  if (typeof schema.$ref === "string") {
    const ref = schema.$ref.startsWith(RECORDS) ? schema.$ref.slice(RECORDS.length) : schema.$ref;
    const name = ref.replace("#/$defs/", "");
    if (schema.partial === "null removes")
      return { tsType: `{ [K in keyof ${name}]?: ${name}[K] | null }`, ...(schema.description ? { description: schema.description } : {}) };
    if (schema.partial) return { tsType: `Partial<${name}>`, ...(schema.description ? { description: schema.description } : {}) };
    return { ...schema, $ref: ref };
  }
  const copy = {};
  for (const [key, value] of Object.entries(schema)) {
    // Property names are data, not keywords: only their schemas are rewritten.
    copy[key] =
      key === "properties" || key === "$defs"
        ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, toTypeScriptSchema(v)]))
        : toTypeScriptSchema(value);
  }
  return copy;
}

function readDescription() {
  const files = readdirSync(apiDir).filter((f) => f.endsWith(".json")).sort();
  let defs = {};
  let stores = {};
  const methods = {};
  for (const file of files) {
    const doc = JSON.parse(readFileSync(join(apiDir, file), "utf8"));
    if (file === RECORDS) {
      defs = doc.$defs ?? {};
      stores = doc.stores ?? {};
      continue;
    }
    for (const [name, entry] of Object.entries(doc.methods ?? {})) methods[name] = entry;
  }
  return { defs, stores, methods };
}

/** One schema whose root is the pair of maps; the records are its $defs. */
function bridgeSchema({ defs, stores, methods }) {
  const names = Object.keys(methods).sort();
  const methodProps = {};
  for (const name of names) {
    const { summary, params, result } = methods[name];
    methodProps[name] = {
      description: summary,
      type: "object",
      properties: { params, result },
      required: ["params", "result"],
      additionalProperties: false,
    };
  }
  return toTypeScriptSchema({
    title: "Bridge",
    type: "object",
    properties: {
      methods: {
        title: "BridgeMethods",
        description: "Every bridge method: the params it takes and the result it answers.",
        type: "object",
        properties: methodProps,
        required: names,
        additionalProperties: false,
      },
      stores: {
        title: "BridgeStores",
        description: "Every store the interface mirrors, by name, with its state.",
        type: "object",
        properties: stores,
        required: Object.keys(stores).sort(),
        additionalProperties: false,
      },
    },
    required: ["methods", "stores"],
    additionalProperties: false,
    $defs: defs,
  });
}

const banner = `// Made from server/api/*.json by web/scripts/bridge-types.mjs; do not edit.
// Records keep the members the program does not know, so they carry an index signature.`;

let text = await compile(bridgeSchema(readDescription()), "Bridge", {
  bannerComment: banner,
  unreachableDefinitions: true,
  additionalProperties: true, // as the core reads a schema that does not say
  format: true,
  strictIndexSignatures: false,
  style: { printWidth: 120 },
});

// The generator notes where each record came from; every one comes from the one schema.
text = text
  .replace(/\/\*\*\n \* This interface was referenced by `Bridge`'s JSON-Schema\n \* via the `definition` "[^"]+"\.\n \*\/\n/g, "")
  .replace(/\n \*\n \* This interface was referenced by `Bridge`'s JSON-Schema\n \* via the `definition` "[^"]+"\./g, "");

const current = existsSync(out) ? readFileSync(out, "utf8") : null;
if (process.argv.includes("--check")) {
  if (current !== text) {
    console.error(`${out} is not current: run node scripts/bridge-types.mjs`);
    process.exit(1);
  }
} else if (current !== text) {
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, text);
}
