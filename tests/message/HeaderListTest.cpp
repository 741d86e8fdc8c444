#include "message/HeaderList.h"

#include <gtest/gtest.h>

TEST(HeaderList, EmptyListFindsNothing) {
    THeaderList list;
    EXPECT_EQ(list.IndexOfHeader("Subject"), -1);
    EXPECT_EQ(list.HeaderValue("Subject"), "");
}
