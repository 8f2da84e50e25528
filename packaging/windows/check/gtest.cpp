// The prefix's GoogleTest and GoogleMock: a passing test runs under its own
// main, with a matcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

TEST(WindowsDependencies, GoogleTestRuns)
{
    const std::vector<int> values{1, 2, 3};
    EXPECT_THAT(values, testing::ElementsAre(1, 2, 3));
    EXPECT_EQ(values.size(), 3u);
}
