// The official TypeScript MCP client against `vexa mcp serve`: starts the program over stdio,
// initialises, lists the tools, reads the context resource and calls one tool, and prints what
// it saw as one JSON object.
//   node mcp_client.js <vexa> <modules folder> <tool> <arguments as JSON>
const path = require('path');
const [, , vexa, modules, tool, toolArgs] = process.argv;
const sdk = path.join(modules, 'node_modules/@modelcontextprotocol/sdk/dist/cjs');
const { Client } = require(path.join(sdk, 'client/index.js'));
const { StdioClientTransport } = require(path.join(sdk, 'client/stdio.js'));

async function main() {
  const transport = new StdioClientTransport({ command: vexa, args: ['mcp', 'serve'], env: process.env, stderr: 'pipe' });
  const client = new Client({ name: 'vexa-interop', version: '1.0.0' });
  await client.connect(transport);
  const server = client.getServerVersion();
  const capabilities = client.getServerCapabilities();
  const tools = await client.listTools();
  const context = await client.readResource({ uri: 'vexa://context' });
  let call;
  try {
    call = await client.callTool({ name: tool, arguments: JSON.parse(toolArgs) });
  } catch (e) {
    call = { protocolError: String(e.message || e) };
  }
  await client.close();
  process.stdout.write(JSON.stringify({
    server,
    capabilities,
    instructions: client.getInstructions() || '',
    tools: tools.tools.map((t) => t.name),
    context: context.contents[0].text,
    call,
  }) + '\n');
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
