// Sends one counter and one gauge of a service to the local console with the OpenTelemetry
// SDK's own OTLP metric exporter: gRPC, or OTLP/HTTP (JSON to /v1/metrics) when TRANSPORT is
// "http".
//
// Usage: node otel_metrics.js PORT MODULE_DIR SERVICE_NAME [TRANSPORT]
// MODULE_DIR holds node_modules with the SDK packages. Exits non-zero when the export fails.
'use strict';

const path = require('path');

const [port, moduleDir, serviceName, transport] = process.argv.slice(2);
const load = (name) => require(path.join(moduleDir, 'node_modules', name));

const { MeterProvider, PeriodicExportingMetricReader } = load('@opentelemetry/sdk-metrics');
const { resourceFromAttributes } = load('@opentelemetry/resources');
const http = transport === 'http';
const { OTLPMetricExporter } = load(
  http ? '@opentelemetry/exporter-metrics-otlp-http' : '@opentelemetry/exporter-metrics-otlp-grpc');

async function main() {
  const base = 'http://127.0.0.1:' + port;
  const exporter = new OTLPMetricExporter({ url: http ? base + '/v1/metrics' : base });
  let failure = null;
  // Wrap the exporter so that its result decides the exit code instead of being logged.
  const checked = {
    export(metrics, done) {
      exporter.export(metrics, (result) => {
        if (result.code !== 0) failure = result.error || new Error('code ' + result.code);
        done(result);
      });
    },
    forceFlush: () => exporter.forceFlush(),
    shutdown: () => exporter.shutdown(),
    selectAggregationTemporality: (k) => exporter.selectAggregationTemporality(k),
    selectAggregation: exporter.selectAggregation ? (k) => exporter.selectAggregation(k) : undefined,
  };
  const reader = new PeriodicExportingMetricReader({ exporter: checked, exportIntervalMillis: 60000 });
  const provider = new MeterProvider({
    resource: resourceFromAttributes({ 'service.name': serviceName }),
    readers: [reader],
  });
  const meter = provider.getMeter('interop');
  meter.createCounter('orders.placed').add(3, { region: 'eu' });
  meter.createGauge('queue.depth').record(7);
  await provider.forceFlush();
  await provider.shutdown();
  if (failure) {
    console.error('export failed:', failure.message || failure);
    process.exit(1);
  }
  console.log('ok');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
