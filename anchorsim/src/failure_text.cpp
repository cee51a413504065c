#include <anchorsim/failure_text.hpp>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

namespace anchorsim {

std::string failure_kind(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? readable.get() : mangled;
}

std::string with_details(const std::string& message, const std::exception& failure) {
    return message + " [" + failure_kind(failure) + "]";
}

}  // namespace anchorsim
