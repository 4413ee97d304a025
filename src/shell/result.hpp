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

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error { std::move(message) }); }

} // namespace tarvelin

// Gives the value of a Result, or returns its error from the enclosing function (which
// returns some Result):  auto text = TRY(args.text("key"));  TRY(store.save(path));
#define TRY(...)                                                                                                       \
    __extension__({                                                                                                    \
        auto try_result_ = (__VA_ARGS__);                                                                              \
        if (!try_result_)                                                                                              \
            return std::unexpected(std::move(try_result_).error());                                                    \
        std::move(try_result_).value();                                                                                \
    })
