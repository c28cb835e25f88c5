// The service's health as a load balancer asks for it: GET /healthz, and the state behind it
// (loading the data folder, serving, draining before a stop).
#ifndef TICKORA_SERVICE_HEALTH_H
#define TICKORA_SERVICE_HEALTH_H

#include <atomic>
#include <string>
#include <string_view>

#include "answer.h"
#include "store.h"

namespace tickora::service {

class ServiceHealth {
 public:
  enum class State { kLoading, kServing, kDraining };

  // Starts in kLoading. `store` must outlive this object.
  ServiceHealth(std::string version, const MarketStore &store);

  void set(State state) { state_.store(state); }
  State state() const { return state_.load(); }

  // GET /healthz: {"status","version","symbols","last_load","problems"} as application/json,
  // 200 while serving and 503 while loading or draining, never to be kept by a cache.
  Answer answer() const;

 private:
  std::string version_;
  const MarketStore &store_;
  std::atomic<State> state_{State::kLoading};
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_HEALTH_H
