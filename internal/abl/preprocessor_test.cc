#include "internal/abl/preprocessor.h"
#include <gtest/gtest.h>
