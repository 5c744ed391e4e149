// The FTP client's text rules: final replies, the size of a "SIZE" reply, the
// passive reply, the lines read from a closing control connection and the
// masked URL of the log.
#include <gtest/gtest.h>

#include "foundation/code_page.h"
#include "protocol/ftp_reply.h"

TEST(FtpReplyTest, OnlyThreeDigitsAndASpaceMakeAFinalReply) {
    const struct {
        const char* line;
        bool final;
    } cases[] = {
        {"220 Ready", true},   {"220 ", true},    {"220-Welcome", false}, {"220", false},
        {"2201 text", false},  {"22 0 x", false}, {"abc def", false},     {"", false},
        {" 220 Ready", false}, {"999 x", true},   {"0000", false},        {"12a x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFinalFtpReply(c.line), c.final) << c.line;
    EXPECT_EQ(ftpReplyClass("550 No"), 5);
}

TEST(FtpReplyTest, SizeIsTheDigitRunFromTheFifthCharacter) {
    EXPECT_EQ(ftpReplySize("213 1500000"), 1500000);
    EXPECT_EQ(ftpReplySize("213 42 bytes"), 42);
    EXPECT_EQ(ftpReplySize("213 "), 0);
    EXPECT_EQ(ftpReplySize("213 x12"), 0);
    EXPECT_EQ(ftpReplySize("213  12"), 0);  // the run must start at the fifth character
    EXPECT_EQ(ftpReplySize("213 9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ftpReplySize("213 9223372036854775808"), -1);
    EXPECT_EQ(ftpReplySize("213 123456789012345678901234567890"), -1);
}

TEST(FtpReplyTest, PassiveReplyGivesAddressAndPort) {
    const struct {
        const char* line;
        bool ok;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"227 Entering Passive Mode (192,168,0,5,19,137)", true, "192.168.0.5", 5001},
        {"227 Entering Passive Mode (127,0,0,1,4,1).", true, "127.0.0.1", 1025},
        {"227 ( 10, 0,0,1, 0,21)", true, "10.0.0.1", 21},
        {"227 (10,0 ,0,1,0,21)", false, "", 0},  // "," must follow the number at once
        {"227 =(1,2,3,4,5,6) and (9,8,7,6,0,80)", true, "9.8.7.6", 80},  // the last "("
        {"227 (+1,-2,3,4,0,1)", true, "1.-2.3.4", 1},                    // no range check
        {"227 (,,,,,)", true, "0.0.0.0", 0},                             // no digits give 0
        {"227 (1,2,3,4,5)", false, "", 0},
        {"227 (1,2,3,4,5;6)", false, "", 0},
        {"227 Entering Passive Mode 1,2,3,4,5,6", false, "", 0},
        {"(1,2,3,4,5,6)", false, "", 0},  // the "(" must come after the first four characters
        {"227 (99999999999999999999,2,3,4,0,7)", true, nullptr, 7},  // huge, but bounded
    };
    for (const auto& c : cases) {
        PassiveAddress out;
        ASSERT_EQ(parsePasvReply(c.line, out), c.ok) << c.line;
        if (!c.ok) continue;
        if (c.address) {
            EXPECT_EQ(out.address, c.address) << c.line;
        }
        EXPECT_LT(out.address.size(), 60u) << c.line;
        EXPECT_EQ(out.port, c.port) << c.line;
    }
}

TEST(FtpReplyTest, ClosingTextSplitsAtEveryLineEndAndKeepsDoubleByteCharacters) {
    setCodePage(CODE_PAGE_SINGLE_BYTE);
    std::string text = "421 a\r\n421 b\n421 c\r421 d\r\n\r\ntail";
    EXPECT_EQ(splitReplyLines(text.data(), text.size()),
              (std::vector<std::string>{"421 a", "421 b", "421 c", "421 d", ""}));
    // Shift-JIS: a lead byte takes the next byte along, even a line end byte.
    setCodePage(CODE_PAGE_932);
    std::string sjis = "5\x81\n0 x\n";
    EXPECT_EQ(splitReplyLines(sjis.data(), sjis.size()), (std::vector<std::string>{"5\x81\n0 x"}));
    setCodePage(CODE_PAGE_SINGLE_BYTE);
    EXPECT_EQ(splitReplyLines(sjis.data(), sjis.size()),
              (std::vector<std::string>{"5\x81", "0 x"}));
}

TEST(FtpReplyTest, UrlPasswordIsMaskedForTheLog) {
    EXPECT_EQ(maskUrlPassword("ftp://bob:s3cret@host/f.bin"), "ftp://bob:XXXXXXXXXX@host/f.bin");
    EXPECT_EQ(maskUrlPassword("ftp://bob:p@ss@host:21/f"), "ftp://bob:XXXXXXXXXX@host:21/f");
    EXPECT_EQ(maskUrlPassword("ftp://bob@host/f"), "ftp://bob@host/f");
    EXPECT_EQ(maskUrlPassword("ftp://bob:@host/f"), "ftp://bob:@host/f");
    EXPECT_EQ(maskUrlPassword("ftp://host/a:b@c"), "ftp://host/a:b@c");  // "@" in the path only
    EXPECT_EQ(maskUrlPassword("http://host:8080/x"), "http://host:8080/x");
    EXPECT_EQ(maskUrlPassword("not a url"), "not a url");
}

TEST(FtpReplyTest, ExtendedPassiveReplyGivesThePort) {
    uint16_t port = 0;
    EXPECT_TRUE(parseEpsvReply("229 Entering Extended Passive Mode (|||6446|)", port));
    EXPECT_EQ(port, 6446);
    EXPECT_TRUE(parseEpsvReply("229 ok (!!!65535!)", port));
    EXPECT_EQ(port, 65535);
    for (const char* bad : {"229 (|||0|)", "229 (|||65536|)", "229 (||6446|)", "229 (|||6446)",
                            "229 (|||64x46|)", "229 no parenthesis", "229 (|||1|2|)", "22"})
        EXPECT_FALSE(parseEpsvReply(bad, port)) << bad;
}
