// Sends one counter and one gauge of a service to the local console with the OpenTelemetry
// SDK's own OTLP gRPC metric exporter.
//
// Usage: node otel_metrics.js PORT MODULE_DIR SERVICE_NAME
// MODULE_DIR holds node_modules with the SDK packages. Exits non-zero when the export fails.
'use strict';

const path = require('path');

const [port, moduleDir, serviceName] = process.argv.slice(2);
const load = (name) => require(path.join(moduleDir, 'node_modules', name));

const { MeterProvider, PeriodicExportingMetricReader } = load('@opentelemetry/sdk-metrics');
const { resourceFromAttributes } = load('@opentelemetry/resources');
const { OTLPMetricExporter } = load('@opentelemetry/exporter-metrics-otlp-grpc');

async function main() {
  const exporter = new OTLPMetricExporter({ url: 'http://127.0.0.1:' + port });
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
