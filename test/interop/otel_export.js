// Sends two spans of one trace (a root and its child) to the local console with the
// OpenTelemetry SDK's own OTLP gRPC exporter, then prints the trace id.
//
// Usage: node otel_export.js PORT MODULE_DIR SERVICE_NAME
// MODULE_DIR holds node_modules with the SDK packages. Exits non-zero when the export fails.
'use strict';

const path = require('path');

const [port, moduleDir, serviceName] = process.argv.slice(2);
const load = (name) => require(path.join(moduleDir, 'node_modules', name));

const api = load('@opentelemetry/api');
const { BasicTracerProvider, InMemorySpanExporter, SimpleSpanProcessor } =
  load('@opentelemetry/sdk-trace-base');
const { resourceFromAttributes } = load('@opentelemetry/resources');
const { OTLPTraceExporter } = load('@opentelemetry/exporter-trace-otlp-grpc');

async function main() {
  // Spans are collected in memory first and handed to the real exporter in one call, so that
  // its result decides the exit code instead of being logged and lost.
  const memory = new InMemorySpanExporter();
  const provider = new BasicTracerProvider({
    resource: resourceFromAttributes({ 'service.name': serviceName }),
    spanProcessors: [new SimpleSpanProcessor(memory)],
  });
  const tracer = provider.getTracer('interop');
  const root = tracer.startSpan('checkout', { attributes: { 'order.id': 'A-17' } });
  const ctx = api.trace.setSpan(api.context.active(), root);
  const child = tracer.startSpan('charge card', {}, ctx);
  child.end();
  root.end();
  await provider.forceFlush();
  const spans = memory.getFinishedSpans();

  const exporter = new OTLPTraceExporter({ url: 'http://127.0.0.1:' + port });
  const result = await new Promise((resolve) => exporter.export(spans, resolve));
  await exporter.shutdown();
  await provider.shutdown();
  if (result.code !== 0) {
    console.error('export failed:', result.error ? result.error.message : result.code);
    process.exit(1);
  }
  console.log(root.spanContext().traceId);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
