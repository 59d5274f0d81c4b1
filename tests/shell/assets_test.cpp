#include <gtest/gtest.h>

#include "shell/assets.h"

TEST(AssetStore, Placeholder) { EXPECT_TRUE(tavlo::shell::AssetStore::embedded().get("/nope").has_value() == false); }
