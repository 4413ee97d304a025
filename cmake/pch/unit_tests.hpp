// Precompiled for the unit tests: GoogleTest and GoogleMock are most of what each test parses.
#pragma once

#include "core.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
