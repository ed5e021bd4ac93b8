#include "protocol/InterceptorFactory.h"

namespace ss::protocol {

com::TComPtr<IDataIntercept> CreateInterceptor(const std::string& /*classIdText*/) noexcept {
  return nullptr;
}

}  // namespace ss::protocol
