// The local category service (tools/category-service) for tests: starts it on 127.0.0.1 at
// free ports, and stops it again. Every test that needs the category service uses this.
//
// Also the writer of settings that tests use as their seams.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "support/settings.h"

namespace testing_support {

class CategoryService {
 public:
  // Starts the service with `arguments`: entries host=codes and its options (--suffix,
  // --probe-address, ...). Throws std::runtime_error when it does not come up.
  explicit CategoryService(const std::vector<std::string>& arguments = {});
  // Stops the service and waits for it.
  ~CategoryService();
  CategoryService(const CategoryService&) = delete;
  CategoryService& operator=(const CategoryService&) = delete;

  uint16_t dnsPort() const { return dnsPort_; }
  uint16_t framePort() const { return framePort_; }
  uint16_t httpPort() const { return httpPort_; }

  // Points the WebServiceHost and WebServicePort settings at this service.
  void UseAsWebService() const;

 private:
  pid_t pid_ = -1;
  uint16_t dnsPort_ = 0;
  uint16_t framePort_ = 0;
  uint16_t httpPort_ = 0;
};

// Writes a setting under the product key.
void SetSetting(const DwordSetting& setting, DWORD value);
void SetSetting(const TextSetting& setting, const CString& value);

// Has every Filter object made from now on wait for its server choice until the choice
// ends ("ServerChoiceWait" longer than anything but a hang), so that the checks right after
// it meet the server chosen however slow the machine; the wait still ends as soon as the
// choice does. Tests of what must not wait for the choice keep the default.
void AwaitEachServerChoice();

}  // namespace testing_support
