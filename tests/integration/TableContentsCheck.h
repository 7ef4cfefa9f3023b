/*
 * Compares two device tables read through TableEditor. WholeTable reads every row into a
 * TableContents. SameContents first checks that the devices, records, holds and stats lists have
 * equal lengths, then compares their elements pairwise by index. Rows in a different order
 * therefore count as different. Device and record contents are compared as raw bytes.
 */
#pragma once
// Whether two device tables hold the same rows, byte for byte: what a copy must keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devtable/TableEditor.h"

namespace dravensil::itest {

// Every row of the table editor opens; the test fails when it cannot be read.
inline TableContents WholeTable(TableEditor& editor) {
    TableContents contents;
    // This uses EXPECT rather than ASSERT: after a failed read the test goes on with whatever
    // contents the editor left.
    EXPECT_TRUE(editor.readTable(contents)) << editor.error();
    return contents;
}

inline testing::AssertionResult SameContents(const TableContents& a, const TableContents& b) {
    // The lengths are checked first so that indexing b in the loops below stays in range.
    if (a.devices.size() != b.devices.size() || a.records.size() != b.records.size() ||
        a.holds.size() != b.holds.size() || a.stats.size() != b.stats.size())
        return testing::AssertionFailure()
               << "devices/records/holds/stats " << a.devices.size() << "/" << a.records.size()
               << "/" << a.holds.size() << "/" << a.stats.size() << " against " << b.devices.size()
               << "/" << b.records.size() << "/" << b.holds.size() << "/" << b.stats.size();
    for (std::size_t i = 0; i < a.devices.size(); ++i) {
        const auto& x = a.devices[i];
        const auto& y = b.devices[i];
        // memcmp covers every byte of the fixed record, not only its named fields.
        if (x.driver != y.driver || x.entry.number != y.entry.number ||
            std::memcmp(&x.entry.record, &y.entry.record, sizeof x.entry.record) != 0)
            return testing::AssertionFailure()
                   << "device " << x.entry.number << " of driver " << x.driver << " differs";
    }
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (x.driver != y.driver || x.number != y.number ||
            std::memcmp(&x.content, &y.content, sizeof x.content) != 0)
            return testing::AssertionFailure()
                   << "record " << x.number << " of driver " << x.driver << " differs";
    }
    // Holds match on driver and device alone.
    for (std::size_t i = 0; i < a.holds.size(); ++i)
        if (a.holds[i].driver != b.holds[i].driver || a.holds[i].device != b.holds[i].device)
            return testing::AssertionFailure() << "hold " << i << " differs";
    // Stats rows rely on their own operator==. The message names a's device.
    for (std::size_t i = 0; i < a.stats.size(); ++i)
        if (a.stats[i].driver != b.stats[i].driver || !(a.stats[i].row == b.stats[i].row))
            return testing::AssertionFailure()
                   << "line statistics of device " << a.stats[i].row.device << " differ";
    return testing::AssertionSuccess();
}

}  // namespace dravensil::itest
