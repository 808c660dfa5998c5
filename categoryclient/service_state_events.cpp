/*
 * Shows through two shared named events whether the latest selection found a server. The handles
 * are opened by Acquire and closed when the last share is released or by CloseAll; one mutex
 * guards them and the count.
 */
#include "categoryclient/service_state_events.h"

#include "platform/named_event.h"
#include "support/security.h"

namespace {

void Close(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

ServiceStateEvents::~ServiceStateEvents() {
  Close(offline_);
  Close(online_);
}

void ServiceStateEvents::Acquire() {
  std::lock_guard<std::mutex> hold(lock_);
  ++shares_;
  // Each handle is tested by itself, so a later Acquire retries one that could not be created.
  if (online_ == nullptr) online_ = CreateSharedEvent(kServiceOnlineEventName);
  if (offline_ == nullptr) offline_ = CreateSharedEvent(kServiceOfflineEventName);
}

void ServiceStateEvents::Release() {
  std::lock_guard<std::mutex> hold(lock_);
  // A Release that comes after CloseAll finds no shares and must not count below zero.
  if (shares_ == 0) return;
  if (--shares_ > 0) return;
  Close(offline_);
  Close(online_);
}

void ServiceStateEvents::CloseAll() {
  std::lock_guard<std::mutex> hold(lock_);
  shares_ = 0;
  Close(offline_);
  Close(online_);
}

void ServiceStateEvents::ReportSelection(bool serverFound) {
  std::lock_guard<std::mutex> hold(lock_);
  const HANDLE raise = serverFound ? online_ : offline_;
  const HANDLE lower = serverFound ? offline_ : online_;
  // A null handle is not signalled: the other event is still reset.
  if (raise != nullptr && WaitForSingleObject(raise, 0) == WAIT_OBJECT_0) return;
  if (lower != nullptr) ResetEvent(lower);
  if (raise != nullptr) SetEvent(raise);
}
