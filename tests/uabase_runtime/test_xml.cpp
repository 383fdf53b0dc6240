// XML tree: loading, navigation, building, saving and refusing invalid input.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>

#include <uabase/uaxmltree.h>

namespace
{
// Passes the byte count explicitly, so the parser gets exactly the text's bytes. The result is
// that of loadFromMemory: 0 on success, -1 on failure.
int load(UaXmlTree& tree, const std::string& text)
{
    return tree.loadFromMemory(text.data(), static_cast<int>(text.size()), "test.xml");
}

std::string contentOf(const UaXmlTree& tree)
{
    UaXmlOwnedString text;
    return tree.content(text) == 0 ? std::string(text.text()) : std::string("<none>");
}

// The two a elements are separated by b, and whitespace text lies between all children, so sibling
// moves and searches by name have to skip nodes. The prefix opc puts the root in urn:binary, while
// children without a prefix fall in urn:default.
const char* const Sample =
    "<?xml version=\"1.0\"?>\n"
    "<opc:TypeDictionary xmlns:opc=\"urn:binary\" xmlns=\"urn:default\" xmlns:x=\"urn:x\">\n"
    "  some text\n"
    "  <!-- a comment -->\n"
    "  <a Name=\"first\">one</a>\n"
    "  <b><inner>deep</inner></b>\n"
    "  <a Name=\"second\">two</a>\n"
    "</opc:TypeDictionary>\n";

TEST(UaXmlTreeTest, NavigatesElementsOnly)
{
    UaXmlTree tree;
    ASSERT_EQ(0, load(tree, Sample));
    EXPECT_STREQ("TypeDictionary", tree.currentName());
    EXPECT_STREQ("urn:binary", tree.currentNamespaceUri());
    EXPECT_STREQ("urn:x", tree.namespaceUriOfPrefix("x"));
    EXPECT_STREQ("", tree.namespaceUriOfPrefix("nope"));

    // Names carried only by text and comment nodes are not children.
    EXPECT_EQ(-1, tree.moveToChild("text"));
    // libxml2 names its text nodes "text" and its comment nodes "comment", so a search comparing
    // names without checking the node type would match here.
    EXPECT_EQ(-1, tree.moveToChild("comment"));
    EXPECT_EQ(-1, tree.moveToParent()); // the root has no element parent
    EXPECT_STREQ("TypeDictionary", tree.currentName());

    // The root's first nodes are text and a comment; the cursor has to pass both to land on the
    // first a.
    ASSERT_EQ(0, tree.moveToFirstChild());
    EXPECT_STREQ("a", tree.currentName());
    EXPECT_STREQ("urn:default", tree.currentNamespaceUri()); // the default namespace in scope
    EXPECT_EQ("one", contentOf(tree));
    UaXmlOwnedString name;
    ASSERT_EQ(0, tree.attribute("Name", name));
    EXPECT_STREQ("first", name.text());
    // At this point name still holds "first". The failed lookup has to clear it, or a caller could
    // read the value of the previous attribute.
    EXPECT_EQ(-1, tree.attribute("Missing", name));
    EXPECT_TRUE(name.isNull());

    ASSERT_EQ(0, tree.moveToNextSibling());
    EXPECT_STREQ("b", tree.currentName());
    ASSERT_EQ(0, tree.moveToChild("inner"));
    EXPECT_EQ(-1, tree.moveToFirstChild());
    EXPECT_EQ(-1, tree.moveToNextSibling());
    EXPECT_STREQ("inner", tree.currentName()); // failures leave the cursor
    ASSERT_EQ(0, tree.moveToParent());
    ASSERT_EQ(0, tree.moveToNextSibling());
    EXPECT_EQ("two", contentOf(tree));
    EXPECT_EQ(-1, tree.moveToNextSibling());

    EXPECT_EQ(0, tree.moveToRoot());
    EXPECT_STREQ("TypeDictionary", tree.currentName());
}

TEST(UaXmlTreeTest, ChildrenByName)
{
    UaXmlTree tree;
    ASSERT_EQ(0, load(tree, Sample));
    UaXmlNodeRefList list;
    ASSERT_EQ(0, tree.childrenByName("a", list));
    ASSERT_EQ(2u, list.size());
    UaXmlOwnedString value;
    ASSERT_EQ(0, list[0].attribute("Name", value));
    EXPECT_STREQ("first", value.text());
    ASSERT_EQ(0, list[1].content(value));
    EXPECT_STREQ("two", value.text());

    // The list still holds the two matches from the search above; a search without a match returns
    // -1 and empties it.
    EXPECT_EQ(-1, tree.childrenByName("c", list));
    EXPECT_TRUE(list.empty());
}

TEST(UaXmlTreeTest, NodeRefStaysBelowItsStart)
{
    UaXmlTree tree;
    ASSERT_EQ(0, load(tree, Sample));
    ASSERT_EQ(0, tree.moveToChild("b"));
    UaXmlNodeRef ref = tree.currentNodeRef();
    // In the document b has both a parent and a following sibling. Both moves fail because a
    // reference treats the node it was made from as its top.
    EXPECT_EQ(-1, ref.moveToParent());
    EXPECT_EQ(-1, ref.moveToNextSibling());
    ASSERT_EQ(0, ref.moveToChild("inner"));
    // A copy has its own cursor: moving ref back up to b leaves the copy on inner.
    UaXmlNodeRef copy(ref);
    EXPECT_STREQ("inner", copy.currentName());
    // Going up works here because inner lies below the start node b; only leaving b is refused.
    ASSERT_EQ(0, ref.moveToParent());
    EXPECT_STREQ("b", ref.currentName());
    EXPECT_STREQ("inner", copy.currentName());

    // A default-constructed reference points at no node, and its calls must return -1 instead of
    // following a null pointer.
    UaXmlNodeRef empty;
    UaXmlOwnedString text;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(-1, empty.moveToChild("x"));
    EXPECT_EQ(-1, empty.content(text));
    UaXmlNodeRefList list;
    EXPECT_EQ(-1, empty.childrenByName("x", list));
}

TEST(UaXmlTreeTest, RefusesInvalidDocuments)
{
    // Marks rows whose size is to be measured with strlen. It is far larger than any size in the
    // table, so 0 and -5 stay available as real arguments.
    const int WholeText = 1 << 30;
    struct Case
    {
        const char* text;
        int size;
    } cases[] = {
        {"just text, no element", WholeText},
        {"", WholeText},
        {"<a><b></a>", WholeText},
        {"<a>unterminated", WholeText},
        {"<?xml version=\"1.0\"?>", WholeText},
        {"<a/>", 0},
        {"<a/>", -5},
        {"<a/>", 2},
    };
    for (const Case& c : cases)
    {
        UaXmlTree tree;
        // Loading a good document first gives the failing load something to discard. On a fresh
        // tree, hasDocument() would be false whether or not a failed load drops the old document.
        ASSERT_EQ(0, load(tree, "<ok/>"));
        // In the last row, size 2 passes only "<a" of "<a/>", so the parser must honour the length
        // and not read on to the closing characters.
        int size = c.size == WholeText ? static_cast<int>(strlen(c.text)) : c.size;
        EXPECT_EQ(-1, tree.loadFromMemory(c.text, size, nullptr)) << c.text;
        EXPECT_FALSE(tree.hasDocument()) << c.text;
        EXPECT_EQ(nullptr, tree.currentName());
        EXPECT_EQ(-1, tree.moveToFirstChild());
        // Without a document the namespace URI is an empty string, whereas the name is a null
        // pointer; callers have to treat the two differently.
        EXPECT_STREQ("", tree.currentNamespaceUri());
    }
    UaXmlTree tree;
    EXPECT_EQ(-1, tree.loadFromMemory(nullptr, 10, nullptr));
    EXPECT_EQ(-1, tree.saveToFile("/tmp/never-written.xml"));
    EXPECT_EQ(-1, tree.addChild("a", nullptr));
}

TEST(UaXmlTreeTest, DoesNotExpandExternalEntities)
{
    char path[] = "/tmp/uaxml-secret-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(6, write(fd, "secret", 6));
    close(fd);
    // The path starts with a slash, so the result is a file URL with three slashes that names the
    // temporary file through the entity x.
    std::string text = std::string("<!DOCTYPE a [<!ENTITY x SYSTEM \"file://") + path + "\">]><a>&x;</a>";
    UaXmlTree tree;
    // Two outcomes are accepted: the document is refused, or it loads without the file's text in
    // its content.
    if (load(tree, text) == 0)
    {
        EXPECT_EQ(std::string::npos, contentOf(tree).find("secret"));
    }
    unlink(path);
}

TEST(UaXmlTreeTest, BuildsSavesAndReloads)
{
    UaXmlTree tree;
    ASSERT_EQ(0, tree.createDocument("UANodeSet", nullptr));
    // The prefix has to be declared before addChildWithNamespace uses it. The declaration on the
    // root is in scope for Model two levels below.
    ASSERT_EQ(0, tree.addNamespace("urn:ns", "ns"));
    ASSERT_EQ(0, tree.addAttribute("LastModified", "2024-01-01"));
    ASSERT_EQ(0, tree.addChild("Models", nullptr));
    // Each added child becomes the current element, so Model ends up inside Models. The text holds
    // characters that need escaping and a two-byte UTF-8 character, which must survive the save
    // and reload.
    ASSERT_EQ(0, tree.addChildWithNamespace("Model", "a<b&c \xC3\xA9", "ns"));
    EXPECT_STREQ("urn:ns", tree.currentNamespaceUri());
    EXPECT_EQ(-1, tree.addChildWithNamespace("Model", nullptr, "unbound")); // prefix not declared
    // The refused child above left the cursor on Model, so Uri is set there and is read back from
    // Model below.
    ASSERT_EQ(0, tree.addAttribute("Uri", "x\"y"));
    ASSERT_EQ(0, tree.addAttribute("Uri", "z")); // replaces: a name appears once
    ASSERT_EQ(0, tree.moveToRoot());
    EXPECT_EQ(-1, tree.addNamespace("urn:ns2", "ns")); // the prefix is taken on this element

    char path[] = "/tmp/uaxml-save-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed from here on, since saveToFile takes a path and not a
    // descriptor.
    close(fd);
    ASSERT_EQ(0, tree.saveToFile(path));

    FILE* pFile = fopen(path, "rb");
    ASSERT_NE(nullptr, pFile);
    char buffer[4096];
    size_t n = fread(buffer, 1, sizeof(buffer), pFile);
    fclose(pFile);
    unlink(path);

    UaXmlTree reloaded;
    // The file is already deleted. The parser reads the buffer, and the path serves only as the
    // document's name.
    ASSERT_EQ(0, reloaded.loadFromMemory(buffer, static_cast<int>(n), path));
    EXPECT_STREQ("UANodeSet", reloaded.currentName());
    UaXmlOwnedString value;
    ASSERT_EQ(0, reloaded.attribute("LastModified", value));
    EXPECT_STREQ("2024-01-01", value.text());
    ASSERT_EQ(0, reloaded.moveToChild("Models"));
    ASSERT_EQ(0, reloaded.moveToChild("Model"));
    EXPECT_STREQ("urn:ns", reloaded.currentNamespaceUri());
    EXPECT_EQ("a<b&c \xC3\xA9", contentOf(reloaded));
    ASSERT_EQ(0, reloaded.attribute("Uri", value));
    EXPECT_STREQ("z", value.text());
    // Indented output.
    EXPECT_NE(std::string::npos, std::string(buffer, n).find("\n  <Models>"));
}

TEST(UaXmlTreeTest, RefusesInvalidTextAndNames)
{
    UaXmlTree tree;
    // The bytes FF and FE never occur in UTF-8. The root's name is valid, so the content alone
    // causes the refusal, and no half-built document may remain.
    EXPECT_EQ(-1, tree.createDocument("root", "\xFF\xFE"));
    EXPECT_FALSE(tree.hasDocument());
    EXPECT_EQ(-1, tree.createDocument("1bad", nullptr));
    ASSERT_EQ(0, tree.createDocument("root", "text"));
    EXPECT_EQ("text", contentOf(tree));

    // Invalid UTF-8, control characters and bad names are refused; the cursor stays.
    EXPECT_EQ(-1, tree.addChild("child", "ok \xC3"));
    // The byte 07 is valid UTF-8, but XML 1.0 allows no control characters below a space except
    // tab, line feed and carriage return. The child added further down shows that tab and line
    // feed pass.
    EXPECT_EQ(-1, tree.addChild("child", "bell \x07"));
    EXPECT_EQ(-1, tree.addChild("two words", nullptr));
    EXPECT_EQ(-1, tree.addChild("", nullptr));
    EXPECT_EQ(-1, tree.addChild(nullptr, nullptr));
    EXPECT_STREQ("root", tree.currentName());
    // These are the first two bytes of a three-byte sequence. The check has to come before the old
    // content is replaced, as the next line still expects "text".
    EXPECT_EQ(-1, tree.setContent("\xE2\x82"));
    EXPECT_EQ("text", contentOf(tree));
    // C0 80 is an overlong encoding of the null character, which UTF-8 forbids.
    EXPECT_EQ(-1, tree.addAttribute("a", "\xC0\x80"));
    EXPECT_EQ(-1, tree.addAttribute("a b", "v"));
    EXPECT_EQ(-1, tree.addAttribute("a", nullptr));
    EXPECT_EQ(-1, tree.addNamespace("\xFF", "p"));
    UaXmlOwnedString value;
    // None of the refused calls above may have left an attribute named a behind.
    EXPECT_EQ(-1, tree.attribute("a", value));

    ASSERT_EQ(0, tree.addChild("child", "tab\tand\nline"));
    EXPECT_STREQ("child", tree.currentName());
    EXPECT_EQ("tab\tand\nline", contentOf(tree));
    ASSERT_EQ(0, tree.moveToParent());
    EXPECT_EQ(-1, tree.saveToFile(nullptr));
    EXPECT_EQ(-1, tree.saveToFile(""));
    EXPECT_EQ(-1, tree.saveToFile("/nonexistent-folder/x/y.xml"));
}

TEST(UaXmlTreeTest, LibraryStartIsCounted)
{
    // The count is shared by the whole process and may already be above 0, so the expectations are
    // relative to this starting value.
    int before = UaXmlTree::libraryUseCount();
    UaXmlTree::initLibrary();
    UaXmlTree::initLibrary();
    EXPECT_EQ(before + 2, UaXmlTree::libraryUseCount());
    UaXmlTree::cleanupLibrary();
    EXPECT_EQ(before + 1, UaXmlTree::libraryUseCount());
    UaXmlTree tree;
    EXPECT_EQ(0, load(tree, "<still-usable/>"));
    UaXmlTree::cleanupLibrary();
    EXPECT_EQ(before, UaXmlTree::libraryUseCount());
    // The lower bound can be tested only from 0. With a higher count, the extra cleanup would take
    // away a use that someone else still holds.
    if (before == 0)
    {
        UaXmlTree::cleanupLibrary(); // never below 0
        EXPECT_EQ(0, UaXmlTree::libraryUseCount());
    }
}
// The last cleanup leaves libxml2 running: a thread that parses meanwhile and state that other
// code of the process registered with the library (here an encoding handler) are untouched.
TEST(UaXmlTreeTest, LastCleanupLeavesTheLibraryRunning)
{
    // Creating the handler also registers it with libxml2. A global parser cleanup would drop it,
    // so finding the same pointer at the end shows that none took place.
    xmlCharEncodingHandlerPtr own = xmlNewCharEncodingHandler("X-KESTROVA-TEST", nullptr, nullptr);
    ASSERT_NE(nullptr, own);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> parsed{0};
    // The thread only counts failures; the main thread checks them after the join. Each pass
    // builds its own tree, so the threads share nothing but the atomics and the library itself.
    std::thread parser([&] {
        while (!stop.load())
        {
            UaXmlTree tree;
            if (load(tree, "<a><b x='1'>text</b><c/></a>") != 0)
                failures++;
            parsed++;
        }
    });
    for (int round = 0; round < 200; ++round)
    {
        UaXmlTree::initLibrary();
        // Loops down to 0 because earlier code may hold uses too; a single cleanup would then not
        // be the last one.
        while (UaXmlTree::libraryUseCount() > 0)
            UaXmlTree::cleanupLibrary();
        // The first round waits until the thread has parsed one document, so the other 199 rounds
        // run beside an active parser. Failed parses are counted in parsed as well, so the wait
        // ends even then.
        while (round == 0 && parsed.load() == 0)
            std::this_thread::yield();
    }
    stop = true;
    parser.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(own, xmlFindCharEncodingHandler("X-KESTROVA-TEST"));
}
} // namespace

// A save that cannot be completed (here: the file may grow to 16 KiB only) leaves the file as it
// was, and a good save replaces it whole.
TEST(UaXmlTreeTest, FailedSaveLeavesTheFileAsItWas)
{
    char path[] = "/tmp/uaxml-keep-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, write(fd, "keep", 4));
    close(fd);
    // Reads the whole file in blocks of 4096 bytes. A file that cannot be opened gives an empty
    // string, which differs from "keep" and so fails the check too.
    const auto content = [&path]() {
        std::string text;
        FILE* file = fopen(path, "rb");
        char buffer[4096];
        size_t n = 0;
        while (file && (n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        if (file)
            fclose(file);
        return text;
    };

    UaXmlTree tree;
    // The content is 65536 bytes, four times the limit of 16384 set below, so writing it must fail
    // partway.
    ASSERT_EQ(0, tree.createDocument("Big", std::string(64 * 1024, 'x').c_str()));
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
    // again without privileges.
    small.rlim_cur = 16 * 1024;
    // By default SIGXFSZ ends the process when a write passes the limit. When it is ignored, the
    // write fails with an error that saveToFile can report.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept and checked only after limit and handler are restored, so the test
    // framework's own output does not run under the small limit.
    const int failed = tree.saveToFile(path);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(-1, failed);
    EXPECT_TRUE(content() == "keep") << "the file was changed";

    // The same tree is saved again, which also shows that the failed save did not damage the
    // document in memory.
    ASSERT_EQ(0, tree.saveToFile(path));
    UaXmlTree reloaded;
    const std::string saved = content();
    ASSERT_EQ(0, reloaded.loadFromMemory(saved.data(), static_cast<int>(saved.size()), path));
    EXPECT_STREQ("Big", reloaded.currentName());
    unlink(path);
}

// ---- edge cases and failure returns, one row each ----------------------------------------------

TEST(UaXmlTreeTest, XmlTreeEdges)
{
    struct Row
    {
        const char* name;
        std::function<void()> run;
    };
    // What a saved document reads back as: -1 when it cannot be loaded again.
    auto saveAndReload = [](UaXmlTree& tree) {
        char file[] = "/tmp/uaxml-edges-XXXXXX";
        const int fd = mkstemp(file);
        if (fd < 0)
            return -2;
        close(fd);
        // Stays -2 when the save fails, which keeps that case apart from the -1 of a saved file
        // that does not parse.
        int result = -2;
        if (tree.saveToFile(file) == 0)
        {
            FILE* f = fopen(file, "rb");
            std::string text;
            char buffer[512];
            size_t n = 0;
            while (f && (n = fread(buffer, 1, sizeof(buffer), f)) > 0)
                text.append(buffer, n);
            if (f)
                fclose(f);
            UaXmlTree back;
            result = load(back, text);
        }
        unlink(file);
        return result;
    };
    const Row rows[] = {
        {"moveToChild by a name only text or a comment carries fails",
         [] {
             UaXmlTree tree;
             ASSERT_EQ(0, load(tree, "<r>text<!--c--><e/></r>"));
             EXPECT_EQ(-1, tree.moveToChild("text"));
             EXPECT_EQ(-1, tree.moveToChild("comment"));
             EXPECT_STREQ("r", tree.currentName());
         }},
        {"childrenByName: two of a in order, none of c",
         [] {
             UaXmlTree tree;
             ASSERT_EQ(0, load(tree, "<r><a n=\"1\"/><b/><a n=\"2\"/></r>"));
             UaXmlNodeRefList list;
             ASSERT_EQ(0, tree.childrenByName("a", list));
             ASSERT_EQ(2u, list.size());
             UaXmlOwnedString n;
             ASSERT_EQ(0, list[0].attribute("n", n));
             EXPECT_STREQ("1", n.text());
             ASSERT_EQ(0, list[1].attribute("n", n));
             EXPECT_STREQ("2", n.text());
             EXPECT_EQ(-1, tree.childrenByName("c", list));
             EXPECT_TRUE(list.empty());
         }},
        {"text without any element loads nothing",
         [] {
             UaXmlTree tree;
             EXPECT_EQ(-1, load(tree, "no element here"));
             EXPECT_FALSE(tree.hasDocument());
         }},
        {"addChild with invalid UTF-8 fails and the cursor stays",
         [] {
             UaXmlTree tree;
             ASSERT_EQ(0, tree.createDocument("r", nullptr));
             // C3 opens a two-byte sequence, but "(" is no continuation byte. The failing
             // moveToFirstChild below shows that no partly made child was attached.
             EXPECT_EQ(-1, tree.addChild("c", "\xC3("));
             EXPECT_STREQ("r", tree.currentName());
             EXPECT_EQ(-1, tree.moveToFirstChild());
         }},
        // A prefix that is no XML name would be written into a document that cannot be read back.
        {"a namespace prefix must be a name without colon",
         [&] {
             // The rows cover a space, a leading digit, a colon, the reserved xmlns and the empty
             // string. An empty prefix is refused, while a null one declares the default
             // namespace, as the next row shows.
             for (const char* prefix : {"two words", "1x", "a:b", "xmlns", ""})
             {
                 SCOPED_TRACE(prefix);
                 UaXmlTree tree;
                 ASSERT_EQ(0, tree.createDocument("r", nullptr));
                 EXPECT_EQ(-1, tree.addNamespace("urn:x", prefix));
                 EXPECT_EQ(-1, tree.addChildWithNamespace("c", nullptr, prefix));
                 EXPECT_STREQ("r", tree.currentName());
                 EXPECT_EQ(0, saveAndReload(tree));
             }
         }},
        {"valid prefixes and the default namespace save and read back",
         [&] {
             UaXmlTree tree;
             ASSERT_EQ(0, tree.createDocument("r", nullptr));
             EXPECT_EQ(0, tree.addNamespace("urn:x", "p"));
             EXPECT_EQ(0, tree.addNamespace("urn:d", nullptr));
             EXPECT_EQ(0, tree.addChildWithNamespace("c", "v", "p"));
             EXPECT_EQ(0, saveAndReload(tree));
         }},
    };
    // A failed ASSERT leaves only the row's own function, so the remaining rows still run, and the
    // trace names the row that failed.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
    }
}
