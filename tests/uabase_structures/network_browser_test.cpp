// The network browser finds nothing on this platform and leaves the caller's output alone.
#include <gtest/gtest.h>

#include <uabase/uanetworkbrowser.h>

TEST(NetworkBrowser, BrowseIsGoodAndLeavesTheOutputUntouched)
{
    UaNetworkBrowser browser;
    OpcUa_UInt32 count = 0;
    UaNetworkResource** records = nullptr;
    EXPECT_EQ(OpcUa_Good, browser.browse("Local Network", count, records).statusCode());
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, records);

    UaNetworkResource* marker[1] = {nullptr};
    count = 7;
    records = marker;
    EXPECT_EQ(OpcUa_Good, browser.browse(UaString(), count, records).statusCode());
    EXPECT_EQ(7u, count);
    EXPECT_EQ(marker, records);
}
