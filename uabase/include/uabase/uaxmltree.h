// An XML document with a cursor over its element nodes.
#ifndef UAXMLTREE_H
#define UAXMLTREE_H

#include <vector>

struct _xmlDoc;
struct _xmlNode;

// A zero-terminated UTF-8 text allocated by the XML library, or null.
class UaXmlOwnedString
{
public:
    UaXmlOwnedString();
    ~UaXmlOwnedString();

    // Takes over a text of the XML library; the old one is freed.
    void take(unsigned char* pText);
    void clear();
    const char* text() const { return reinterpret_cast<const char*>(m_pText); }
    bool isNull() const { return m_pText == nullptr; }

private:
    UaXmlOwnedString(const UaXmlOwnedString&) = delete;
    UaXmlOwnedString& operator=(const UaXmlOwnedString&) = delete;

    unsigned char* m_pText;
};

class UaXmlNodeRef;
typedef std::vector<UaXmlNodeRef> UaXmlNodeRefList;

// A cursor that starts at one element and walks below it. Owns nothing.
class UaXmlNodeRef
{
public:
    UaXmlNodeRef();
    explicit UaXmlNodeRef(_xmlNode* pElement);

    bool isNull() const { return m_pCurrent == nullptr; }
    _xmlNode* node() const { return m_pCurrent; }

    // 0 on success, -1 on failure (the cursor stays).
    int moveToFirstChild();
    int moveToChild(const char* name);
    int moveToNextSibling();
    // Fails at the start element.
    int moveToParent();

    const char* currentName() const;
    int content(UaXmlOwnedString& text) const;
    int attribute(const char* name, UaXmlOwnedString& value) const;
    // 0 when at least one child element of that name exists.
    int childrenByName(const char* name, UaXmlNodeRefList& list) const;

private:
    _xmlNode* m_pStart;
    _xmlNode* m_pCurrent;
};

// Results are 0 for success and -1 for failure. Only element nodes count as children and siblings.
class UaXmlTree
{
public:
    UaXmlTree();
    ~UaXmlTree();

    // Counted start and stop of the XML library.
    static void initLibrary();
    static void cleanupLibrary();
    static int libraryUseCount();

    void freeDocument();
    bool hasDocument() const { return m_pDoc != nullptr; }
    int loadFromMemory(const char* buffer, int size, const char* url);
    int createDocument(const char* rootName, const char* content);
    int saveToFile(const char* fileName);

    int moveToRoot();
    int moveToFirstChild();
    int moveToChild(const char* name);
    int moveToNextSibling();
    int moveToParent();

    const char* currentName() const;
    int content(UaXmlOwnedString& text) const;
    int attribute(const char* name, UaXmlOwnedString& value) const;
    int childrenByName(const char* name, UaXmlNodeRefList& list) const;
    // The current element's namespace (else the default namespace in scope); "" when none.
    const char* currentNamespaceUri() const;
    // The namespace bound to the prefix in scope of the current element; "" when none.
    const char* namespaceUriOfPrefix(const char* prefix) const;
    UaXmlNodeRef currentNodeRef() const { return UaXmlNodeRef(m_pCurrent); }

    int setContent(const char* text);
    // Adds a child element to the current one and moves the cursor to it.
    int addChild(const char* name, const char* content);
    // The same, in the namespace bound to prefix as seen from the root element.
    int addChildWithNamespace(const char* name, const char* content, const char* prefix);
    int addAttribute(const char* name, const char* value);
    int addNamespace(const char* uri, const char* prefix);

private:
    UaXmlTree(const UaXmlTree&) = delete;
    UaXmlTree& operator=(const UaXmlTree&) = delete;

    _xmlDoc* m_pDoc;
    _xmlNode* m_pRoot;
    _xmlNode* m_pCurrent;
};

#endif
