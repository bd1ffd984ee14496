// Grouping transcribed sentences into clips: one table of settings and sentences with the clips
// they give, and the input left untouched.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/grouping.h"

namespace a = marloft::audio;
using a::Clip;
using a::Clips;
using std::nullopt;

namespace marloft::audio {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Clip;
// moved to the unnamed namespace below, it would no longer be used and failures would not print
// clips in this form. Times go out with the stream's default six significant digits, so two clips
// that differ further down can look alike in a failure message.
void PrintTo(const Clip& c, std::ostream* os) {
    *os << "{" << c.start << "-" << c.end << " \"" << c.text << "\"}";
}
}  // namespace marloft::audio

namespace {

struct GroupingCase {
    const char* what;
    // In seconds and in the order that agrupar_trechos takes them. Both nullopt and zero select
    // the defaults, while a negative value is not treated as absent: in the last row a maximum of
    // -1 ends up as the minimum, 1.
    std::optional<double> target, min_dur, max_dur;
    Clips input;
    Clips expected;
};

// First row, traced: A and B span 4 s, under the target of 6, so the group stays open; C brings it
// to 7 s and it closes. D lasts 12 s, past the maximum of 10, and stands alone until E, a tail of
// 1 s under the minimum of 3, is joined to it, giving 7 to 20.
const std::vector<GroupingCase> kCases = {
    // The worked examples.
    {"closes at the target; a long sentence alone; a short tail merges",
     6,
     3,
     10,
     {{0.0, 2.5, "A"}, {2.5, 4.0, "B"}, {4.0, 7.0, "C"}, {7.0, 19.0, "D"}, {19.0, 20.0, "E"}},
     {{0.0, 7.0, "A B C"}, {7.0, 20.0, "D E"}}},
    {"a group below the minimum goes out with the sentence past the maximum",
     6,
     3,
     10,
     {{0.0, 2.0, "A"}, {2.0, 12.5, "B"}},
     {{0.0, 12.5, "A B"}}},
    {"a lone sentence at the target waits; the minimum itself is enough",
     6,
     3,
     10,
     {{0, 8, "A"}, {9, 12, "B"}},
     {{0, 8, "A"}, {9, 12, "B"}}},
    {"the pause between sentences counts",
     6,
     3,
     10,
     {{0, 8, "A"}, {8.5, 9.5, "B"}},
     {{0, 9.5, "A B"}}},
    {"a maximum below the minimum is raised to it",
     6,
     5,
     3,
     {{0, 2, "A"}, {2, 4, "B"}, {4, 9, "C"}},
     {{0, 9, "A B C"}}},
    {"zeros take the defaults 20, 1, 600",
     0,
     0,
     0,
     {{0, 10, "A"}, {10, 21, "B"}, {21, 22, "C"}},
     {{0, 21, "A B"}, {21, 22, "C"}}},
    {"absent values take the defaults too",
     nullopt,
     nullopt,
     nullopt,
     {{0, 10, "A"}, {10, 21, "B"}, {21, 22, "C"}},
     {{0, 21, "A B"}, {21, 22, "C"}}},
    {"a single short sentence comes out", 6, 3, 10, {{0, 1, "A"}}, {{0, 1, "A"}}},
    {"nothing in, nothing out", 6, 3, 10, {}, {}},

    // Joining texts.
    {"an empty text adds no space", 6, 3, 10, {{0, 2, ""}, {2, 7, "x"}}, {{0, 7, "x"}}},
    {"a lone sentence keeps its text untrimmed; inner runs of spaces stay",
     6,
     3,
     10,
     {{0, 8, " a  b "}, {9, 12, " c "}},
     {{0, 8, " a  b "}, {9, 12, " c "}}},
    {"joined texts are trimmed, inner runs kept",
     6,
     3,
     10,
     {{0, 3, " a  b"}, {3, 7, "c "}},
     {{0, 7, "a  b c"}}},

    // Boundaries.
    {"a group exactly at the target closes",
     6,
     3,
     10,
     {{0, 3, "A"}, {3, 6, "B"}, {6, 9, "C"}},
     {{0, 6, "A B"}, {6, 9, "C"}}},
    {"a candidate exactly at the maximum is kept",
     20,
     3,
     10,
     {{0, 5, "A"}, {5, 10, "B"}},
     {{0, 10, "A B"}}},
    {"a sentence exactly at the maximum stays open",
     6,
     3,
     10,
     {{0, 10, "A"}, {10, 10, "B"}, {10, 15, "C"}},
     {{0, 10, "A B"}, {10, 15, "C"}}},
    {"a sentence just past the maximum comes out at once",
     6,
     3,
     10,
     {{0, 10.5, "A"}, {10.5, 12, "B"}, {12, 20, "C"}},
     {{0, 10.5, "A"}, {10.5, 20, "B C"}}},
    {"a target above the maximum: groups close when the next would pass it",
     30,
     3,
     10,
     {{0, 4, "A"}, {4, 8, "B"}, {8, 12, "C"}},
     {{0, 8, "A B"}, {8, 12, "C"}}},
    {"a target above the maximum, group below the minimum: joined past it",
     30,
     5,
     10,
     {{0, 2, "A"}, {2, 4, "B"}, {4, 12, "C"}},
     {{0, 12, "A B C"}}},
    {"the final merge may pass the maximum",
     6,
     3,
     10,
     {{0, 9, "A"}, {9.5, 10, "B"}, {10, 11, "C"}},
     {{0, 11, "A B C"}}},
    {"a negative maximum passes unchanged and is raised to the minimum",
     0,
     1,
     -1,
     {{0, 0.5, "A"}, {0.5, 1.5, "B"}, {1.5, 3.0, "C"}},
     {{0, 1.5, "A B"}, {1.5, 3.0, "C"}}},
};

TEST(Grouping, Table) {
    for (const auto& c : kCases) {
        // Each row has a single expected list for both values of the flag, so a case whose clips
        // depend on keep_short does not fit this table.
        for (const bool keep_short : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (keep_short ? " (keep_short)" : ""));
            // Times are compared exactly, with no tolerance. That holds because the expected
            // starts and ends are values copied from the input sentences, not sums.
            EXPECT_EQ(a::agrupar_trechos(c.input, c.target, c.min_dur, c.max_dur, keep_short),
                      c.expected);
        }
    }
}

TEST(Grouping, InputIsLeftAsItWas) {
    const Clips input = {{0, 2, "A"}, {2, 7, "B"}};
    // Taken before the call, so that a text or an end time extended in place while A and B are
    // joined would show up as a difference.
    const Clips copy = input;
    const Clips out = a::agrupar_trechos(input, 6, 3, 10);
    EXPECT_EQ(input, copy);
    EXPECT_EQ(out, (Clips{{0, 7, "A B"}}));
}

}  // namespace
