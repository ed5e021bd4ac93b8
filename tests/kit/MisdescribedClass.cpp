// A class library whose member table names two parameters of a method that
// takes three: registering it must fail with the reason.
#include <cstdint>

#include <socketserver/kit/Library.h>

namespace misdescribed {

class TMisdescribed : public ss::kit::TServerObject<TMisdescribed> {
 public:
  static ss::kit::TClassInfo Class() {
    return {"Tests.Misdescribed", "{5B0E7A94-2C61-4F0B-9D3E-7A1C8E4F2B90}", "A class with a faulty member table"};
  }
  static void Describe(ss::kit::TMembers<TMisdescribed>& members) {
    members.Method<&TMisdescribed::Add>(1, "Add", {"a", "b"});
  }
  std::int32_t Add(std::int32_t a, std::int32_t b, std::int32_t c) { return a + b + c; }
};

}  // namespace misdescribed

SOCKETSERVER_KIT_LIBRARY(misdescribed::TMisdescribed)
