#pragma once

// The files the shell serves pages from.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelin::shell {

// Safe to call from any thread.
class PageFiles {
public:
    virtual ~PageFiles() = default;
    virtual void setup() const { }
    // Decoded bytes of the entry whose path equals `path` exactly ("/index.html").
    virtual std::optional<std::vector<uint8_t>> find_asset(std::string_view path) const = 0;
};

} // namespace tarvelin::shell
