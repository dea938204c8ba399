/*
 * Checks how JSON about contacts becomes contact records. A page goes through
 * ParseContactsCommData, which changes records in the shared contact list, while ParseCommData
 * turns the text of one user into a record that it returns. The page tests put prepared records
 * into the list, parse, and then read the result back with GetContactCopy. The old values are
 * chosen so that a field that was overwritten, cleared or left alone can be told apart. Paid
 * membership also depends on the login times in the session, which have to be set before parsing.
 */
#include "model/comm_data.h"

#include <gtest/gtest.h>

#include "model/record_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::kNow;
using testing::MakeContact;
using testing::Parse;

class CommDataTest : public testing::ModelTest {
protected:
    // A contact with every field the comm data writes set to something else.
    static ContactRecord Filled(int64_t id) {
        // The old values differ from those in the JSON of the tests, so a field that the parser
        // forgot to write would still show its old value.
        ContactRecord r = MakeContact(id, "旧名");
        r.m_bMobEnabled = r.m_bPortraitSetted = r.m_bOnline = r.m_bPaidMember = 1;
        r.m_strStatusInfo = r.m_strPortraitFile = r.m_strFsDomain = "old";
        r.m_n64OnlineSeconds = r.m_n64PortraitCRC = r.m_n64LoginTime = 99;
        r.m_nOpenScope = 3;
        r.m_strIP = r.m_strIPHS = r.m_strIPMS = r.m_strIPRS = "9.9.9.9";
        r.m_strPSIP = r.m_strHSIP = r.m_strMSIP = r.m_strRSIP = "8.8.8.8";
        r.m_nPort = r.m_nPortHS = r.m_nPortMS = r.m_nPortRS = 9;
        r.m_nPSPort = r.m_nHSPort = r.m_nMSPort = r.m_nRSPort = 8;
        // Elements 0 and 3 are marked with 11 and 44, so a key that was kept cannot be mistaken
        // for a parsed 1,2,3,4, and a partial overwrite is seen at either end.
        r.m_anSessionKey[0] = 11;
        r.m_anSessionKey[3] = 44;
        // The last live time and the group are set so that a test can show the parser leaves them
        // alone.
        r.m_n64LastLiveTime = 777;
        r.m_nGroupID = 3;
        // Fills the fixed-size address copies from the strings. Without this they would start out
        // empty, and a later check for an empty copy would prove nothing.
        SyncAddressTexts(r);
        return r;
    }
};

// The result says whether the page was an array, not whether a record changed: an unknown id and
// elements of the wrong kind still give true.
TEST_F(CommDataTest, PageKinds) {
    TestLists().g_vecContacts = {Filled(5)};
    struct Case {
        const char* page;
        bool result;
    } cases[] = {
        {"[]", false},
        {"null", false},
        {"{\"user_id\": 5}", false},
        {"\"text\"", false},
        {"[{\"user_id\": 6}]", true},  // no such contact: nothing changes
        {"[1, \"x\", [], null]", true},  // elements that are no objects are skipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseContactsCommData(Parse(c.page)), c.result) << c.page;
    // One look after all six pages is enough, since none of them may change contact 5. The size of
    // 1 also shows that the unknown id 6 was not added to the list.
    const ContactRecord after = GetContactCopy(5);
    EXPECT_EQ(after.m_strNickname, "旧名");
    EXPECT_EQ(TestLists().g_vecContacts.size(), 1u);
}

// Each fragment is one element for contact 5 (or the given id); the checks
// read the record afterwards.
TEST_F(CommDataTest, FragmentsIntoRecords) {
    // The server clock is taken as the local clock plus the difference of the two login times,
    // here 1000 - 900 = 100 seconds.
    Session().g_n64ServerLoginTime = 1000;
    Session().g_n64LocalLoginTime = 900;  // server time is kNow + 100
    const int64_t serverNow = kNow + 100;
    // The check is a plain function pointer, so its lambdas cannot capture anything; they see just
    // the record they are given.
    struct Case {
        std::string element;
        void (*check)(const ContactRecord&);
    };
    const Case cases[] = {
        {R"({"user_id":5,"mob_enabled":true,"privacy_openscope":2,"reg_nickname":"李四",
             "palvo_status_info":"开会中","online_seconds":"36000","portrait_setted":1,
             "portrait_file":"p.jpg","portrait_file_crc32":3405691582,"fs_domain":"fs.example",
             "login_time":1699999999,"palvo_ps_ip":"1.0.0.1","palvo_ps_port":7001,
             "palvo_hs_ip":"1.0.0.2","palvo_hs_port":"7002","palvo_ms_ip":"1.0.0.3",
             "palvo_ms_port":7003,"palvo_rs_ip":"1.0.0.4","palvo_rs_port":7004,
             "palvo_ip":"2.0.0.1","palvo_port":8001,"palvo_ip_hs":"2.0.0.2","palvo_port_hs":8002,
             "palvo_ip_ms":"2.0.0.3","palvo_port_ms":8003,"palvo_ip_rs":"2.0.0.4",
             "palvo_port_rs":8004,"palvo_session_key":"[1,2,3,4]","palvo_is_online":true})",
         [](const ContactRecord& r) {
             EXPECT_EQ(r.m_bMobEnabled, 1);
             EXPECT_EQ(r.m_nOpenScope, 2);
             EXPECT_EQ(r.m_strNickname, "李四");
             EXPECT_EQ(r.m_strStatusInfo, "开会中");
             EXPECT_EQ(r.m_n64OnlineSeconds, 36000);  // a number as decimal text
             EXPECT_EQ(r.m_bPortraitSetted, 1);
             EXPECT_EQ(r.m_strPortraitFile, "p.jpg");
             EXPECT_EQ(r.m_n64PortraitCRC, 3405691582);
             EXPECT_EQ(r.m_strFsDomain, "fs.example");
             EXPECT_EQ(r.m_n64LoginTime, 1699999999);
             EXPECT_EQ(r.m_strPSIP, "1.0.0.1");
             // This port came as the text "7002", its neighbours as numbers. Both forms are
             // accepted.
             EXPECT_EQ(r.m_nHSPort, 7002);
             EXPECT_EQ(r.m_strRSIP, "1.0.0.4");
             EXPECT_EQ(r.m_strIP, "2.0.0.1");
             EXPECT_EQ(r.m_nPortRS, 8004);
             // The parser also renews the fixed-size copies, so code that reads those sees the
             // same address as code that reads the strings.
             EXPECT_STREQ(r.m_szIP, "2.0.0.1");
             EXPECT_STREQ(r.m_szIPMS, "2.0.0.3");
             EXPECT_STREQ(r.m_szHSIP, "1.0.0.2");
             EXPECT_EQ(r.m_anSessionKey[0], 1u);
             EXPECT_EQ(r.m_anSessionKey[3], 4u);
             EXPECT_EQ(r.m_bOnline, 1);
             // The element has no ts_payedmember_valid, so the old value 1 is overwritten with 0.
             EXPECT_EQ(r.m_bPaidMember, 0);
         }},
        // Missing keys overwrite with 0, false or "", except the session key.
        {R"({"user_id":5})",
         [](const ContactRecord& r) {
             EXPECT_EQ(r.m_strNickname, "");
             EXPECT_EQ(r.m_bOnline, 0);
             EXPECT_EQ(r.m_bMobEnabled, 0);
             EXPECT_EQ(r.m_n64PortraitCRC, 0);
             EXPECT_EQ(r.m_strIP, "");
             EXPECT_EQ(r.m_nPSPort, 0);
             EXPECT_EQ(r.m_szIP[0], 0);
             EXPECT_EQ(r.m_szRSIP[0], 0);
             EXPECT_EQ(r.m_strFsDomain, "");
             // A missing key keeps the old session key whole, unlike the fields above, which are
             // reset.
             EXPECT_EQ(r.m_anSessionKey[0], 11u);
             EXPECT_EQ(r.m_anSessionKey[3], 44u);
             // Neither the link state nor the group is comm data.
             EXPECT_EQ(r.m_n64LastLiveTime, 777);
             EXPECT_EQ(r.m_nGroupID, 3);
         }},
        // Wrong kinds read as 0 / "" and still overwrite.
        {R"({"user_id":"5","reg_nickname":42,"palvo_port":"abc","palvo_ip":[1],
             "palvo_is_online":"1","online_seconds":1.5,"portrait_setted":{},
             "palvo_session_key":[1,2,3,4]})",
         [](const ContactRecord& r) {
             EXPECT_EQ(r.m_strNickname, "");
             // Text that is no number gives port 0 and does not leave the old 9 in place.
             EXPECT_EQ(r.m_nPort, 0);
             EXPECT_EQ(r.m_strIP, "");
             EXPECT_EQ(r.m_bOnline, 1);  // "1" as text is true
             // A fraction is not cut down to 1; it counts as a wrong kind and gives 0.
             EXPECT_EQ(r.m_n64OnlineSeconds, 0);
             EXPECT_EQ(r.m_bPortraitSetted, 0);
             EXPECT_EQ(r.m_anSessionKey[0], 11u);  // an array, not a text holding one
         }},
        // Session keys that are not exactly four numbers leave the key alone.
        {R"({"user_id":5,"palvo_session_key":"[1,2,3]"})",
         [](const ContactRecord& r) { EXPECT_EQ(r.m_anSessionKey[0], 11u); }},
        {R"({"user_id":5,"palvo_session_key":"[1,2,3,4,5]"})",
         [](const ContactRecord& r) { EXPECT_EQ(r.m_anSessionKey[3], 44u); }},
        {R"({"user_id":5,"palvo_session_key":"[\"7\",-1,3,4]"})",
         [](const ContactRecord& r) {
             // Inside the array a number may also be text. The elements are unsigned 32-bit
             // values, so -1 is stored as 0xFFFFFFFF.
             EXPECT_EQ(r.m_anSessionKey[0], 7u);
             EXPECT_EQ(r.m_anSessionKey[1], 0xFFFFFFFFu);
         }},
        // Huge values clamp instead of wrapping; an address too long for its
        // 16-byte copy leaves the copy empty.
        {R"({"user_id":5,"palvo_port":99999999999,"online_seconds":"99999999999999999999",
             "portrait_file_crc32":-1,"palvo_ip":"123.123.123.1234"})",
         [](const ContactRecord& r) {
             // 99,999,999,999 does not fit 32 bits. Plain conversion could give some other port,
             // even a negative one, so the value stops at the largest int32.
             EXPECT_EQ(r.m_nPort, INT32_MAX);
             EXPECT_EQ(r.m_n64OnlineSeconds, INT64_MAX);
             // The checksum field has 64 bits and is signed, so -1 is kept as it is.
             EXPECT_EQ(r.m_n64PortraitCRC, -1);
             EXPECT_EQ(r.m_strIP, "123.123.123.1234");
             // The address has 16 characters and would need 17 bytes with its zero. The string
             // keeps the whole text, while the copy is emptied and not cut short, since a
             // shortened address would look like a valid one.
             EXPECT_EQ(r.m_szIP[0], 0);
         }},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps the values written by one case from reaching the
        // next.
        TestLists().g_vecContacts = {Filled(5)};
        EXPECT_TRUE(ParseContactsCommData(Parse("[" + c.element + "]"))) << c.element;
        // The check functions do not know which element they belong to. The trace adds its text to
        // their failures until the end of this round.
        SCOPED_TRACE(c.element);
        c.check(GetContactCopy(5));
    }

    // Paid membership against the server clock: one second later is paid,
    // the same second is not.
    for (int64_t delta : {1, 0, -1}) {
        TestLists().g_vecContacts = {Filled(5)};
        // The local clock is 100 seconds behind the server's. A comparison with local time would
        // call all three deltas paid, so the cases 0 and -1 show that server time is used.
        ParseContactsCommData(Parse(R"([{"user_id":5,"ts_payedmember_valid":)" +
                                    std::to_string(serverNow + delta) + "}]"));
        EXPECT_EQ(GetContactCopy(5).m_bPaidMember, delta > 0 ? 1 : 0) << delta;
    }
}

TEST_F(CommDataTest, OnlyTheFirstRecordOfAnIdAndTheLastElementWin) {
    // Two records share the id 5. Both elements are applied in order to the first record, which
    // ends with "b", and the second record keeps its old name.
    TestLists().g_vecContacts = {Filled(5), Filled(5)};
    ParseContactsCommData(
        Parse(R"([{"user_id":5,"reg_nickname":"a"},{"user_id":5,"reg_nickname":"b"}])"));
    EXPECT_EQ(TestLists().g_vecContacts[0].m_strNickname, "b");
    EXPECT_EQ(TestLists().g_vecContacts[1].m_strNickname, "旧名");
}

TEST_F(CommDataTest, OneUser) {
    // No contact list is involved here. The id comes as text and is larger than 32 bits can hold,
    // so it has to be read as a 64-bit number.
    const ContactRecord r = ParseCommData(
        R"({"user_id":"12345678901","reg_nickname":"王五","palvo_ip":"3.3.3.3","palvo_port":9,
            "palvo_rs_ip":"4.4.4.4","palvo_session_key":"[5,6,7,8]","palvo_is_online":1,
            "mob_enabled":1,"online_seconds":5})");
    EXPECT_EQ(r.m_n64ContactID, 12345678901);
    EXPECT_EQ(r.m_strNickname, "王五");
    EXPECT_STREQ(r.m_szIP, "3.3.3.3");
    EXPECT_STREQ(r.m_szRSIP, "4.4.4.4");
    EXPECT_EQ(r.m_anSessionKey[2], 7u);
    EXPECT_EQ(r.m_bOnline, 1);
    EXPECT_EQ(r.m_bMobEnabled, 0);  // not part of one user's comm data
    // The JSON does contain online_seconds, but this function leaves the field at its start value,
    // as it does with mob_enabled.
    EXPECT_EQ(r.m_n64OnlineSeconds, 0);

    // Unreadable text and JSON that is no object give a record with id 0. A caller must therefore
    // check the id before using the rest.
    for (const char* bad : {"", "not json", "null", "[1,2]", "42", "\"x\"", "{} trailing"})
        EXPECT_EQ(ParseCommData(bad).m_n64ContactID, 0) << bad;
    // An empty object is valid, yet its id is 0 as well; the other fields keep the start values of
    // a new record, such as group 8.
    const ContactRecord empty = ParseCommData("{}");
    EXPECT_EQ(empty.m_n64ContactID, 0);
    EXPECT_EQ(empty.m_nGroupID, 8);

    // A big text is read whole, not dropped at a fixed buffer size.
    const std::string longName(40000, 'n');
    EXPECT_EQ(ParseCommData(R"({"user_id":1,"reg_nickname":")" + longName + "\"}").m_strNickname,
              longName);
}

}  // namespace
}  // namespace model
