#include "NelvaCore/Platform/Network/NetworkConnection.hpp"

#include <system_error>

namespace nelva {

NetworkError NetworkError::posix(int code) {
  return NetworkError{code, std::system_category().message(code)};
}

NetworkError NetworkError::tls(std::string detail) { return NetworkError{0, std::move(detail)}; }

}  // namespace nelva
