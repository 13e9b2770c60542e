// The shared handles, made lazily from what the root's pre-run chose.
#include "internal/command/env.h"

#include "internal/base/format.h"

namespace vexa::command {

Env::~Env() = default;

void Env::SetClientParams(ClientParams params) {
  clientParams_ = std::make_unique<ClientParams>(std::move(params));
  client_.reset();
  http_.reset();
}

void Env::SetPrinterParams(PrinterParams params) {
  printerParams_ = std::make_unique<PrinterParams>(std::move(params));
  printer_.reset();
}

Result<std::shared_ptr<client::Client>> Env::ManagementClient() {
  if (client_) return client_;
  if (!clientParams_) {
    return Error::Make("the control-plane client is not available before the command runs",
                       nullptr, &kErrNotAvailable);
  }
  if (!makers.client) {
    return Error::Make("the control-plane client is not available in this build", nullptr,
                       &kErrNotAvailable);
  }
  VEXA_TRY(client_, makers.client(*clientParams_));
  return client_;
}

Result<printer::Printer*> Env::Print() {
  if (printer_) return printer_.get();
  if (!printerParams_) {
    return Error::Make("the printer is not available before the command runs", nullptr,
                       &kErrNotAvailable);
  }
  if (!makers.printer) {
    return Error::Make("the printer is not available in this build", nullptr, &kErrNotAvailable);
  }
  printer_ = makers.printer(*printerParams_);
  return printer_.get();
}

Result<HTTP*> Env::HttpClient() {
  if (http_) return http_.get();
  VEXA_TRY(auto client, ManagementClient());
  http_ = std::make_unique<HTTP>(HTTP{conf, std::move(client)});
  return http_.get();
}

void Env::Track() {
  if (makers.track) makers.track(*this);
}

}  // namespace vexa::command
