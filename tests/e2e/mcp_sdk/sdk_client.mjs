// Drives `quillmark serve` through the official MCP TypeScript SDK client, the way an agent's
// host does: connect (initialize), list tools, prompts and resources, get the workflow prompt,
// read the context resource. Every answer passes the SDK's own schema checks and the shape
// checks below; any mismatch is printed and the exit status is 1.
//
// Usage: node sdk_client.mjs <quillmark binary> <project directory with an index> [SDK package]
// The SDK package is one of the lock file's names: "@modelcontextprotocol/sdk" (the default) or
// the alias of an older release, so a client that knows only older protocol revisions is tried too.
import assert from "node:assert/strict";

const [binary, project, sdk = "@modelcontextprotocol/sdk"] = process.argv.slice(2);
if (!binary || !project) {
  console.error("usage: node sdk_client.mjs <quillmark binary> <project directory> [SDK package]");
  process.exit(2);
}

const { Client } = await import(`${sdk}/client/index.js`);
const { StdioClientTransport } = await import(`${sdk}/client/stdio.js`);
const { LATEST_PROTOCOL_VERSION } = await import(`${sdk}/types.js`);

// A server that never answers must fail this run, not hang it.
setTimeout(() => {
  console.error("no answer from quillmark serve within 60 s");
  process.exit(1);
}, 60_000).unref();

const kPromptDescription = "How to use Quillmark's MCP tools to navigate this codebase.";
const kContextUri = "quillmark://context";
const kSnapshotMembers = [
  "db_present", "entity_count", "subsystem_count", "finding_count", "staleness",
  "last_analyzed_at", "indexed_at_commit", "worktree_dirty", "degraded", "scan_truncated",
];
const kStaleness = ["never_analyzed", "stale", "fresh", "stale_worktree", "no_source_paths", "unknown"];

const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}: ${error.message}`);
  }
}

const transport = new StdioClientTransport({
  command: binary,
  args: ["serve", "--path", project],
  stderr: "pipe",
});
let serverLog = "";
transport.stderr?.on("data", (chunk) => { serverLog += chunk; });
// The client hands the revision the server answered to a transport that wants it; the stdio
// transport does not, so this one keeps it for the check below.
let answeredRevision;
transport.setProtocolVersion = (version) => { answeredRevision = version; };
const client = new Client({ name: "quillmark-e2e", version: "0.0.0" });

try {
  await client.connect(transport);
} catch (error) {
  console.log(`FAIL connect: ${error.message}\n${serverLog}`);
  process.exit(1);
}

let toolNames = [];
await check("initialize", () => {
  // The client asks for its newest revision, which the server knows, so that is the answer.
  assert.equal(answeredRevision, LATEST_PROTOCOL_VERSION);
  assert.deepEqual(client.getServerVersion(), { name: "quillmark", version: "1.2.0" });
  assert.deepEqual(client.getServerCapabilities(), { prompts: {}, resources: {}, tools: {} });
  const instructions = client.getInstructions();
  assert.equal(typeof instructions, "string");
  assert.ok(instructions.startsWith("Quillmark is a code-archaeology server:"), instructions.slice(0, 80));
});

await check("tools/list", async () => {
  const { tools } = await client.listTools();
  assert.ok(Array.isArray(tools));
  for (const tool of tools) {
    assert.equal(typeof tool.name, "string");
    assert.equal(tool.inputSchema?.type, "object", tool.name);
  }
  toolNames = tools.map((tool) => tool.name);
  // The instructions close on the list of the same session's tools.
  assert.ok(client.getInstructions().endsWith(`\n\nTools: ${toolNames.join(", ")}.`));
});

await check("prompts/list", async () => {
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts, [{ name: "quillmark-workflow", description: kPromptDescription }]);
});

await check("resources/list", async () => {
  const { resources } = await client.listResources();
  assert.deepEqual(resources, [{
    uri: kContextUri,
    name: "Quillmark project context",
    description: "Live entity / subsystem / finding counts and index freshness for this project.",
    mimeType: "application/json",
  }]);
});

await check("prompts/get quillmark-workflow", async () => {
  const prompt = await client.getPrompt({ name: "quillmark-workflow" });
  assert.equal(prompt.description, kPromptDescription);
  assert.equal(prompt.messages.length, 1);
  const [message] = prompt.messages;
  assert.equal(message.role, "user");
  assert.equal(message.content.type, "text");
  assert.ok(message.content.text.startsWith("---\nname: quillmark-workflow\n"), message.content.text.slice(0, 80));
});

await check("prompts/get of an unknown name is an invalid-params error", async () => {
  await assert.rejects(client.getPrompt({ name: "Quillmark-workflow" }),
                       (error) => error.code === -32602 && /unknown prompt/.test(error.message));
});

await check("resources/read quillmark://context", async () => {
  const { contents } = await client.readResource({ uri: kContextUri });
  assert.equal(contents.length, 1);
  const [content] = contents;
  assert.equal(content.uri, kContextUri);
  assert.equal(content.mimeType, "application/json");
  const snapshot = JSON.parse(content.text);
  assert.deepEqual(Object.keys(snapshot), kSnapshotMembers);
  assert.equal(snapshot.db_present, true);
  for (const count of ["entity_count", "subsystem_count", "finding_count"]) {
    assert.ok(Number.isInteger(snapshot[count]) && snapshot[count] >= 0, `${count}: ${snapshot[count]}`);
  }
  assert.ok(kStaleness.includes(snapshot.staleness), snapshot.staleness);
  for (const key of ["last_analyzed_at", "indexed_at_commit"]) {
    assert.ok(snapshot[key] === null || typeof snapshot[key] === "string", key);
  }
  assert.ok(snapshot.worktree_dirty === null || typeof snapshot.worktree_dirty === "boolean");
  assert.equal(typeof snapshot.degraded, "boolean");
  assert.equal(typeof snapshot.scan_truncated, "boolean");
});

// The smallest arguments a schema accepts: its required properties (the first branch of an
// anyOf), each with a value of its declared type, enum and bounds.
function sampleValue(schema) {
  if (schema.enum) return schema.enum[0];
  const type = Array.isArray(schema.type) ? schema.type.find((t) => t !== "null") : schema.type;
  switch (type) {
    case "string": return "x".repeat(Math.max(1, schema.minLength ?? 1));
    case "integer":
    case "number": return schema.minimum ?? 1;
    case "boolean": return false;
    case "array": return Array.from({ length: schema.minItems ?? 0 }, () => sampleValue(schema.items ?? {}));
    case "object": return sampleArguments(schema);
    default: return "x";
  }
}
function sampleArguments(schema) {
  const args = {};
  const required = [...(schema.required ?? []), ...(schema.anyOf?.[0]?.required ?? [])];
  for (const key of required) args[key] = sampleValue(schema.properties?.[key] ?? {});
  return args;
}

// Tools whose schema accepts an empty object but that refuse it: a setter must name a change.
const kRefusedWhenEmpty = {
  llm_config_set: "no LLM config changes requested",
  semantic_config_set: "no semantic search config changes requested",
};

// Tools whose rule for their arguments is their own, beyond what the schema can say: the
// orientation pack needs exactly one target, `entity` or `file` with `line`.
const ownTargets = { entity_orientation_pack_get: { entity: "x" } };

await check("tools/call of every listed tool answers a CallToolResult", async () => {
  const { tools } = await client.listTools();
  for (const tool of tools) {
    const args = ownTargets[tool.name] ?? sampleArguments(tool.inputSchema);
    const refusal = Object.keys(args).length === 0 ? kRefusedWhenEmpty[tool.name] : undefined;
    let result;
    try {
      result = await client.callTool({ name: tool.name, arguments: args });
    } catch (error) {
      if (refusal !== undefined && error.code === -32602 && error.message.endsWith(refusal)) continue;
      throw new Error(`${tool.name}: ${error.message}`);
    }
    assert.equal(refusal, undefined, `${tool.name} answered instead of refusing the empty change`);
    assert.ok(Array.isArray(result.content) && result.content.length === 1, tool.name);
    assert.equal(result.content[0].type, "text", tool.name);
    assert.equal(typeof result.isError, "boolean", tool.name);
    const envelope = JSON.parse(result.content[0].text);
    assert.equal(envelope.ok, !result.isError, tool.name);
  }
});

await client.close();

if (failures.length > 0) {
  console.log(`${failures.length} check(s) failed\n--- quillmark serve stderr ---\n${serverLog}`);
  process.exit(1);
}
