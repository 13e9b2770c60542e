// The back-off of the 503 retry.
#include "internal/curlx/retry.h"

#include <cmath>
#include <mutex>
#include <random>

namespace vexa::curlx {

std::chrono::milliseconds Backoff(int attempt, double jitter) {
  double ms = std::ldexp(100.0, attempt) * (1.0 + 0.2 * jitter);
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

double Jitter() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lk(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace vexa::curlx
