#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarvelin {

// An error carries the text the page will see.
struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected<Error>(Error { std::move(message) });
}

} // namespace tarvelin
