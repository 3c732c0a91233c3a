// QueryDeviceInfo: the name string and the out-pointers.
#include <cstring>

#include "support/SimFixture.h"

namespace korvo::test {
namespace {

// QueryDeviceInfo takes the caller's capacity in the size argument and returns the name's full
// length there, without the terminator. The tests change the simulated board's name under its
// mutex, query slot 0, and check both the bytes copied and the bytes that must stay untouched.
class IdentityTest : public SimFixture {};

TEST_F(IdentityTest, NameIsCutToTheCallersBufferAndTerminatedWhenThereIsRoom) {
    const uint32_t id = Attach(0x8008, KORVOSIM_VENDOR_DRIVER);
    {
        auto board = Board(id);
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Name = u"ABCDEFGHI";  // bLength 20: 9 characters
    }
    // copied counts the terminator where there is room for it, so it is the smaller of capacity
    // and 10: capacity 9 holds the nine letters and no terminator.
    struct Case {
        uint32_t capacity, copied;
        bool terminated;
    };
    for (const Case c : {Case{16, 10, true}, Case{5, 5, false}, Case{9, 9, false}, Case{10, 10, true}}) {
        SCOPED_TRACE(c.capacity);
        char name[32];
        std::memset(name, '#', sizeof name);
        uint32_t size = c.capacity;
        ASSERT_EQ(QueryDeviceInfo(0, nullptr, &size, name, nullptr, nullptr), 0u);
        // Still 9 when only 5 bytes were copied, so a caller can tell that the name was cut or
        // left unterminated by comparing this with its capacity.
        EXPECT_EQ(size, 9u);
        const uint32_t letters = c.terminated ? c.copied - 1 : c.copied;
        EXPECT_EQ(std::string(name, letters), std::string("ABCDEFGHI", letters));
        if (c.terminated) {
            EXPECT_EQ(name[letters], '\0');
        }
        EXPECT_EQ(name[c.copied], '#');  // nothing past the copied bytes
    }
    const auto wire = Board(id)->WireLog();
    // Request 6 is the standard GET_DESCRIPTOR, and 0x0302 asks for string descriptor (type 3)
    // number 2.
    EXPECT_EQ(wire.back().Request, 6);
    EXPECT_EQ(wire.back().Value, 0x0302);
    EXPECT_EQ(wire.back().Length, 22);  // capacity + 1 code units, for the last case's capacity of 10
}

TEST_F(IdentityTest, NullPointersAndUnnamedBoards) {
    Attach(0x8062);  // no table entry: the board has no name
    uint32_t size = 8;
    char name[8] = "xxxxxxx";
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(QueryDeviceInfo(0, nullptr, &size, name, nullptr, nullptr), 0u);
    EXPECT_EQ(size, 0u);
    // Without a name not even a terminator is written, so callers must go by the size.
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(QueryDeviceInfo(1, nullptr, nullptr, nullptr, nullptr, nullptr), 2u);
    EXPECT_EQ(QueryDeviceInfo(40, nullptr, nullptr, nullptr, nullptr, nullptr), 1413u);
}

TEST_F(IdentityTest, CharactersOutsideLatin1BecomeQuestionMarks) {
    const uint32_t id = Attach(0x8020);
    {
        auto board = Board(id);
        std::lock_guard<std::mutex> lock(board->Mutex());
        board->Name = u"A\u00C4\u20AC";
    }
    char name[8] = {};
    uint32_t size = sizeof name;
    ASSERT_EQ(QueryDeviceInfo(0, nullptr, &size, name, nullptr, nullptr), 0u);
    EXPECT_EQ(size, 3u);
    // U+00C4 fits in one byte and is copied as 0xC4; U+20AC is above 0xFF and becomes the question
    // mark.
    EXPECT_EQ(std::string(name), "A\xC4?");
}

}  // namespace
}  // namespace korvo::test
