// Headers every test file includes, parsed once for all test programs.
#pragma once
#include "cmake/pch/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
