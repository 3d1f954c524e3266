/*
 * Checks an adapter that smooths values by a polynomial fit over a sliding window, comparing it
 * with a fit computed directly from the same numbers. Link puts the one adapter over a new data
 * set with a chosen window, and the tests then read single values, blocks and the last value
 * through it. The adapter keeps its last window between reads, so read order, changes in the set,
 * the number of upstream fetches and reads from two threads are tested too. Change notices must
 * grow by half a window, because one changed value alters its neighbours' results.
 */
#include "core/numerics/SavitzkyGolay.h"
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/sets/DataSetFixture.h"

#include <QDomDocument>

#include <cmath>
#include <thread>

namespace SmoothAdapterTest {

// A parabola with a sine on top. No polynomial follows the sine exactly, so the wider windows
// leave the fit something to smooth.
std::vector<double> Wavy(int n)
{
    std::vector<double> values;
    for (int i = 0; i < n; ++i) {
        values.push_back(0.3 * i * i - 2.0 * i + std::sin(1.7 * i) * 5.0);
    }
    return values;
}

// The degree-4 least-squares value at i over the window the smoother uses: h values each side, the
// window shifted inside the data at its ends, narrowed to the (odd) count for short data.
double DirectSmooth(const std::vector<double>& y, int i, int window)
{
    const int n = static_cast<int>(y.size());
    if (window > n) {
        // The window must stay odd to have a centre: 6 values under a window of 9 use 5, and 7
        // values use 7.
        window = (n % 2 == 0) ? n - 1 : n;
    }
    const int h = window / 2;
    int left = h;
    int right = h;
    if (i < h) {
        // Near the start the missing left values are taken from the right. With h = 2 and i = 1,
        // left is 1 and right is 3, still five values in all.
        left = i;
        right = 2 * h - i;
    } else if (i + h > n - 1) {
        // The number of places by which the window would pass the last value. With n = 10, h = 2
        // and i = 9 it is 2, so left becomes 4 and right 0.
        const int o = i + h - (n - 1);
        left = h + o;
        right = h - o;
    }
    // The coefficients are used from index 1, hence the extra element. c[1] weighs the centre, the
    // following ones the earlier values going back, and the last ones the later values in wrapped
    // order: in a window of 5 the next value takes c[5].
    std::vector<double> c(static_cast<size_t>(window) + 1);
    // left + right is one less than the number of values, the highest degree they can determine. A
    // window of 3 is therefore fitted with degree 2.
    EXPECT_EQ(ComputeSavitzkyGolayCoefficients(c.data(), window, left, right, 0, std::min(4, left + right)),
              0);
    double sum = c[1] * y[static_cast<size_t>(i)];
    for (int k = 1; k <= left; ++k) {
        sum += c[static_cast<size_t>(1 + k)] * y[static_cast<size_t>(i - k)];
    }
    for (int k = 1; k <= right; ++k) {
        sum += c[static_cast<size_t>(window + 1 - k)] * y[static_cast<size_t>(i + k)];
    }
    return sum;
}

class SmoothAdapterTest : public DataSetTest
{
protected:
    void Link(const std::vector<double>& values, uint32_t window)
    {
        // The adapter outlives every data set, so it is unlinked first. The old upstream then goes
        // before the set it was built over, and only after that is the new pair made.
        mAdapter.DisconnectUpstream();
        mValues = values;
        std::vector<double> times;
        for (size_t i = 0; i < values.size(); ++i) {
            times.push_back(static_cast<double>(i));
        }
        mUpstream.reset();
        mSet = MakeSet(times, values);
        mUpstream = std::make_unique<DataSetUpstream>(*mSet);
        mAdapter.SetCount(window);
        mAdapter.SetUpstreamAdapter(mUpstream.get());
    }
    void TearDown() override
    {
        mAdapter.DisconnectUpstream();
        mUpstream.reset();
        mSet.reset();
        DataSetTest::TearDown();
    }

    double Read(uint32_t i)
    {
        ZStoredValue v;
        EXPECT_EQ(mAdapter.GetValue(i, v), 0u);
        return v.GetValue();
    }

    // A copy of what the set holds, used for the direct fit. A test that edits the set must make
    // the same change here.
    std::vector<double> mValues;
    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<DataSetUpstream> mUpstream;
    ZSmoothAdapter mAdapter{20};
};

TEST_F(SmoothAdapterTest, SingleAndBlockReadsMatchADirectFitInAnyOrder)
{
    struct Case
    {
        int count;
        uint32_t window;
        int expectedWindow;
    } cases[] = {{10, 5, 5}, {40, 11, 11}, {4, 5, 3}, {6, 9, 5}, {7, 9, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " values, window " << c.window);
        Link(Wavy(c.count), c.window);
        const uint32_t n = static_cast<uint32_t>(c.count);
        // Reading upwards and then downwards slides the kept window both ways, so a window moved
        // in the wrong direction would show.
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(Read(i), DirectSmooth(mValues, static_cast<int>(i), c.expectedWindow), 1e-9) << i;
        }
        // The test precedes the decrement, so index 0 is read and the unsigned counter never wraps
        // inside the body.
        for (uint32_t i = n; i-- > 0;) {
            EXPECT_NEAR(Read(i), DirectSmooth(mValues, static_cast<int>(i), c.expectedWindow), 1e-9) << i;
        }
        // Whole blocks and blocks whose windows reach past their ends.
        for (uint32_t first : {0u, 1u, n / 2}) {
            std::vector<ZStoredValue> block;
            uint32_t m = n - first;
            ASSERT_EQ(mAdapter.GetValues(first, m, block), 0u);
            ASSERT_EQ(block.size(), n - first);
            for (uint32_t j = 0; j < block.size(); ++j) {
                EXPECT_NEAR(block[j].GetValue(),
                            DirectSmooth(mValues, static_cast<int>(first + j), c.expectedWindow), 1e-9)
                    << first + j;
            }
        }
        ZStoredValue last;
        ASSERT_EQ(mAdapter.GetLastValue(last), 0u);
        EXPECT_NEAR(last.GetValue(), DirectSmooth(mValues, c.count - 1, c.expectedWindow), 1e-9);
        int index = -1;
        ZStoredValue at;
        // The independent values equal their indexes, so 2.0 must report index 2.
        ASSERT_EQ(mAdapter.GetValueAtIndependent(ZStoredValue(2.0), index, at), 0u);
        EXPECT_EQ(index, 2);
        EXPECT_NEAR(at.GetValue(), DirectSmooth(mValues, 2, c.expectedWindow), 1e-9);
    }
}

// A window that holds an empty value gives an empty value, read alone or in a block.
TEST_F(SmoothAdapterTest, WindowsOverAnEmptyValueAreEmptyInBlocksAndSingleReads)
{
    Link(Wavy(40), 5);
    ASSERT_EQ(mSet->ClearDataAtIndex(20), 0u);
    std::vector<ZStoredValue> block;
    uint32_t n = 40;
    ASSERT_EQ(mAdapter.GetValues(0, n, block), 0u);
    ASSERT_EQ(block.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
        ZStoredValue single;
        ASSERT_EQ(mAdapter.GetValue(i, single), 0u);
        // A window of 5 reaches two values each way, so the empty value at 20 touches the results
        // from 18 to 22.
        const bool voided = i >= 18 && i <= 22;
        EXPECT_EQ(block[i].IsEmpty(), voided) << i;
        EXPECT_EQ(single.IsEmpty(), voided) << i;
        if (!voided) {
            // Compared without a tolerance: both ways of reading must give exactly the same
            // number.
            EXPECT_EQ(block[i].GetValue(), single.GetValue()) << i;
        }
    }
}

TEST_F(SmoothAdapterTest, FewerThanThreeValuesPassUnchanged)
{
    // Two values cannot fill even the smallest window of 3, so they are handed on as stored.
    Link({4.0, 9.0}, 5);
    EXPECT_DOUBLE_EQ(Read(0), 4.0);
    EXPECT_DOUBLE_EQ(Read(1), 9.0);
    Link({}, 5);
    ZStoredValue v;
    EXPECT_EQ(mAdapter.GetLastValue(v), 11u);
    // A change that leaves no values still reaches the consumer.
    ChainListener listener(mAdapter);
    // The notice is raised on the upstream while the set is already empty. Its last index of 3
    // must arrive as it is, not limited to a count of zero.
    mUpstream->RaiseChange(0, 3, DataChangeKind::Deleted);
    ASSERT_EQ(listener.mChanges.size(), 1u);
    EXPECT_EQ(listener.mChanges[0].LastIndex, 3);
}

TEST_F(SmoothAdapterTest, ConsecutiveReadsFetchEachUpstreamValueAboutOnce)
{
    Link(Wavy(200), 21);
    // Cleared after linking, so only the loop below is counted. Its limit is 421; fetching the
    // whole window for each read would take about 4200.
    mUpstream->mValuesRead = 0;
    for (uint32_t i = 0; i < 200; ++i) {
        Read(i);
    }
    // One value per read for the centre value, one for the window's new end, plus the first window.
    EXPECT_LE(mUpstream->mValuesRead.load(), 2u * 200u + 21u);
}

// The cache keeps the last window: a change of a value in it must not leave the old value there.
TEST_F(SmoothAdapterTest, AChangedValueIsReadAgain)
{
    Link(Wavy(10), 5);
    const double before = Read(4);
    // The edit goes to the set and not through the adapter. Index 5 lies inside the window of the
    // read before, which covers 2 to 6.
    ASSERT_EQ(mSet->ModifyDataAtIndex(5, ZStoredValue(5.0), ZStoredValue(1000.0)), 0u);
    mValues[5] = 1000.0;
    const double after = Read(4);
    EXPECT_NE(before, after);
    EXPECT_NEAR(after, DirectSmooth(mValues, 4, 5), 1e-9);
}

TEST_F(SmoothAdapterTest, ChangesAreWidenedByTheHalfWindowWithinTheData)
{
    Link(Wavy(10), 5);
    ChainListener listener(mAdapter);
    struct Case
    {
        int32_t first;
        int32_t last;
        int32_t shownFirst;
        int32_t shownLast;
    } cases[] = {{1, 1, 0, 3}, {4, 5, 2, 7}, {8, 9, 6, 9}, {-1, -1, -1, -1}};
    for (const Case& c : cases) {
        mUpstream->RaiseChange(c.first, c.last);
        ASSERT_FALSE(listener.mChanges.empty());
        EXPECT_EQ(listener.mChanges.back().FirstIndex, c.shownFirst) << c.first;
        EXPECT_EQ(listener.mChanges.back().LastIndex, c.shownLast) << c.first;
    }
    EXPECT_EQ(listener.mChanges.size(), 4u);
}

TEST_F(SmoothAdapterTest, WindowSettingsAndSavedForm)
{
    // An even window is raised to the next odd number, so 6 becomes 7.
    ZSmoothAdapter adapter(20, 6);
    ZDataAdapterDescriptor d;
    adapter.GetDescriptor(d);
    EXPECT_EQ(d.mAdapterType, 1010);
    EXPECT_EQ(d.mRank, 20);
    EXPECT_EQ(d.mParameter1.toUInt(), 7u);
    // Windows of 1 and 0 and a parameter that is no number are ignored, leaving 7.
    adapter.SetCount(1);
    adapter.SetCount(0);
    adapter.SetParameter1(QVariant(QStringLiteral("x")));
    EXPECT_EQ(adapter.GetWindowCount(), 7u);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataAdapter"));
    ASSERT_TRUE(adapter.Save(element));
    // Built with rank 0 to show that Open takes the rank of 20 from the element.
    ZSmoothAdapter opened(0);
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetWindowCount(), 7u);
    EXPECT_EQ(opened.GetRank(), 20u);
    // Open succeeds with each of these but keeps the window it had. The last one is the largest
    // unsigned 32-bit number, so being readable as a number is not enough.
    for (const char* bad : {"0", "-3", "abc", "4294967295"}) {
        element.setAttribute(QStringLiteral("Count"), QString::fromLatin1(bad));
        ASSERT_TRUE(opened.Open(element));
        EXPECT_EQ(opened.GetWindowCount(), 7u) << bad;
    }
    // Cloning gives null, which callers must expect.
    EXPECT_EQ(adapter.Clone(), nullptr);
    EXPECT_FALSE(adapter.KeepsSourceQuantity());
}

TEST_F(SmoothAdapterTest, ReadsFromTwoThreadsAgree)
{
    Link(Wavy(300), 9);
    std::vector<double> expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back(DirectSmooth(mValues, i, 9));
    }
    // Both threads read through the same adapter, one in blocks of 50 and one value by value, so
    // they compete for its kept window. Each counts its mismatches in its own variable, which is
    // looked at only after the join.
    auto reader = [&](bool blocks, int& mismatches) {
        for (int round = 0; round < 20; ++round) {
            for (uint32_t i = 0; i < 300; i += blocks ? 50 : 1) {
                std::vector<ZStoredValue> out;
                uint32_t n = blocks ? 50 : 1;
                mAdapter.GetValues(i, n, out);
                for (uint32_t j = 0; j < out.size(); ++j) {
                    mismatches += std::fabs(out[j].GetValue() - expected[i + j]) > 1e-9;
                }
            }
        }
    };
    int a = 0;
    int b = 0;
    // std::thread copies its arguments, so the counter needs std::ref to reach the caller's
    // variable.
    std::thread first(reader, true, std::ref(a));
    std::thread second(reader, false, std::ref(b));
    first.join();
    second.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

} // namespace SmoothAdapterTest
