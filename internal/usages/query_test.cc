#include "internal/usages/indexes.h"
#include <gtest/gtest.h>
