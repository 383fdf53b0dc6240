/*
 * Wraps a libxml2 document in a tree with a cursor: a document is parsed from memory or created,
 * the cursor is moved over its elements, and content is read or added where it stands. Load and
 * create both free the previous document first, so node references taken from it dangle
 * afterwards. A step that fails returns -1 and leaves the cursor where it was. Node references
 * share the lookup helpers with the tree but own nothing, while strings allocated by libxml2 go to
 * an owner that frees them. Names and text are checked before they enter a document.
 */
#include <uabase/uaxmltree.h>

#include <atomic>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <opcua_file.h>

namespace
{
// Balance of initLibrary and cleanupLibrary calls; a caller that finds 0 here runs the parser
// setup.
std::atomic<int> g_libraryUseCount{0};

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// Text that can stand in an XML 1.0 document: well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) without control characters.
bool isValidText(const char* text)
{
    // Read as unsigned bytes: a plain char may be negative from 0x80 on and would miss the range
    // tests below.
    const unsigned char* p = X(text);
    while (*p)
    {
        unsigned int c = *p;
        if (c < 0x80)
        {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++p;
            continue;
        }
        int follow;
        unsigned int min;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, so the leads begin at 0xC2. The
        // mask keeps the payload bits of the lead byte.
        if (c >= 0xC2 && c <= 0xDF)
        {
            follow = 1;
            min = 0x80;
            c &= 0x1F;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            follow = 2;
            min = 0x800;
            c &= 0x0F;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            follow = 3;
            min = 0x10000;
            c &= 0x07;
        }
        else
        {
            return false;
        }
        for (int i = 1; i <= follow; ++i)
        {
            if ((p[i] & 0xC0) != 0x80) // the terminator stops here too
                return false;
            // Each following byte adds six bits: C3 A9 starts with 0x03, and (0x03 << 6) | 0x29
            // gives 0xE9.
            c = (c << 6) | (p[i] & 0x3F);
        }
        // min catches the longer overlong forms: E0 80 80 decodes to 0, which is below 0x800. The
        // upper limit is needed for the lead F4, as F4 90 80 80 decodes to 0x110000.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            return false;
        p += follow + 1;
    }
    return true;
}

bool isValidName(const char* name)
{
    // xmlValidateName gives 0 for a valid name, and its second argument 0 refuses blanks around
    // it. A colon passes here, unlike in isValidPrefix.
    return name && *name && isValidText(name) && xmlValidateName(X(name), 0) == 0;
}

// A namespace prefix: a name without colon; "xmlns" is reserved and "xml" belongs to its own
// namespace. A null prefix (the default namespace) is checked by the caller.
bool isValidPrefix(const char* prefix, const char* uri)
{
    if (!prefix || !*prefix || !isValidText(prefix) || xmlValidateNCName(X(prefix), 0) != 0)
        return false;
    if (strcmp(prefix, "xmlns") == 0)
        return false;
    // Without a uri the prefix is only looked up, so "xml" passes; with one, "xml" passes only for
    // the XML namespace itself.
    return strcmp(prefix, "xml") != 0 || !uri || xmlStrEqual(X(uri), XML_XML_NAMESPACE);
}

// Starts at pNode itself, not after it, so callers pass children or next. Text, comments and other
// nodes are skipped; null means that the sibling list has ended.
xmlNode* firstElement(xmlNode* pNode)
{
    while (pNode && pNode->type != XML_ELEMENT_NODE)
        pNode = pNode->next;
    return pNode;
}

// Compares the node name without its namespace, and the first match in document order wins.
xmlNode* firstChildElement(xmlNode* pParent, const char* name)
{
    if (!pParent || !name)
        return nullptr;
    for (xmlNode* pChild = firstElement(pParent->children); pChild; pChild = firstElement(pChild->next))
    {
        if (xmlStrEqual(pChild->name, X(name)))
            return pChild;
    }
    return nullptr;
}

// For an element, xmlNodeGetContent joins the text of its whole subtree in a new string, which
// text then owns. text is emptied first, so a failure does not leave an older value in it.
int nodeContent(xmlNode* pNode, UaXmlOwnedString& text)
{
    text.clear();
    if (!pNode)
        return -1;
    text.take(xmlNodeGetContent(pNode));
    return text.isNull() ? -1 : 0;
}

// An attribute with an empty value gives 0 and an empty string; a missing one gives -1 and a null
// string.
int nodeAttribute(xmlNode* pNode, const char* name, UaXmlOwnedString& value)
{
    value.clear();
    if (!pNode || !name)
        return -1;
    value.take(xmlGetProp(pNode, X(name)));
    return value.isNull() ? -1 : 0;
}

// No match is reported as -1, just like a null node. Each entry starts at its own child, so it can
// walk down from there but not on to the next entry.
int nodeChildrenByName(xmlNode* pNode, const char* name, UaXmlNodeRefList& list)
{
    list.clear();
    if (!pNode || !name)
        return -1;
    for (xmlNode* pChild = firstElement(pNode->children); pChild; pChild = firstElement(pChild->next))
    {
        if (xmlStrEqual(pChild->name, X(name)))
            list.push_back(UaXmlNodeRef(pChild));
    }
    return list.empty() ? -1 : 0;
}

// Replaces the children of an element by one text node holding text literally.
void setTextContent(xmlNode* pNode, const char* text)
{
    // xmlNodeSetContent would interpret entity references in a text, so it is used only to remove
    // the children; xmlNodeAddContent then adds the characters as they are.
    xmlNodeSetContent(pNode, nullptr);
    if (text && *text)
        xmlNodeAddContent(pNode, X(text));
}
} // namespace

// ---------------------------------------------------------------------------------------------

UaXmlOwnedString::UaXmlOwnedString()
    : m_pText(nullptr)
{
}

UaXmlOwnedString::~UaXmlOwnedString()
{
    clear();
}

// Takes over a buffer that xmlFree can release. Passing the pointer already held must do nothing:
// clear would free it and m_pText would then dangle.
void UaXmlOwnedString::take(unsigned char* pText)
{
    if (pText == m_pText)
        return;
    clear();
    m_pText = pText;
}

void UaXmlOwnedString::clear()
{
    if (m_pText)
    {
        xmlFree(m_pText);
        // Reset so that the destructor does not free the same buffer again after a clear.
        m_pText = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

UaXmlNodeRef::UaXmlNodeRef()
    : m_pStart(nullptr), m_pCurrent(nullptr)
{
}

// Borrows the element, so the reference is usable only while its document lives. m_pStart stays
// fixed as the limit of the walk, and only m_pCurrent moves.
UaXmlNodeRef::UaXmlNodeRef(_xmlNode* pElement)
    : m_pStart(pElement), m_pCurrent(pElement)
{
}

int UaXmlNodeRef::moveToFirstChild()
{
    xmlNode* pChild = m_pCurrent ? firstElement(m_pCurrent->children) : nullptr;
    if (!pChild)
        return -1;
    m_pCurrent = pChild;
    return 0;
}

int UaXmlNodeRef::moveToChild(const char* name)
{
    xmlNode* pChild = firstChildElement(m_pCurrent, name);
    if (!pChild)
        return -1;
    m_pCurrent = pChild;
    return 0;
}

int UaXmlNodeRef::moveToNextSibling()
{
    // The siblings of the start element lie outside the subtree this reference was made for, so
    // there is no step to them.
    if (!m_pCurrent || m_pCurrent == m_pStart)
        return -1;
    xmlNode* pNext = firstElement(m_pCurrent->next);
    if (!pNext)
        return -1;
    m_pCurrent = pNext;
    return 0;
}

int UaXmlNodeRef::moveToParent()
{
    if (!m_pCurrent || m_pCurrent == m_pStart || !m_pCurrent->parent ||
        m_pCurrent->parent->type != XML_ELEMENT_NODE)
        return -1;
    m_pCurrent = m_pCurrent->parent;
    return 0;
}

// The name belongs to the node: the caller must not free it, nor use it after the document is
// gone.
const char* UaXmlNodeRef::currentName() const
{
    return m_pCurrent ? reinterpret_cast<const char*>(m_pCurrent->name) : nullptr;
}

int UaXmlNodeRef::content(UaXmlOwnedString& text) const
{
    return nodeContent(m_pCurrent, text);
}

int UaXmlNodeRef::attribute(const char* name, UaXmlOwnedString& value) const
{
    return nodeAttribute(m_pCurrent, name, value);
}

int UaXmlNodeRef::childrenByName(const char* name, UaXmlNodeRefList& list) const
{
    return nodeChildrenByName(m_pCurrent, name, list);
}

// ---------------------------------------------------------------------------------------------

UaXmlTree::UaXmlTree()
    : m_pDoc(nullptr), m_pRoot(nullptr), m_pCurrent(nullptr)
{
}

UaXmlTree::~UaXmlTree()
{
    freeDocument();
}

void UaXmlTree::initLibrary()
{
    // fetch_add returns the count before the call, so the setup runs for the step from 0 to 1 and
    // not for later users.
    if (g_libraryUseCount.fetch_add(1) == 0)
    {
        xmlInitParser();
        xmlCheckVersion(20914);
        xmlKeepBlanksDefault(0);
    }
}

void UaXmlTree::cleanupLibrary()
{
    // Only the count goes down. libxml2's global state is never shut down here: other threads
    // (and other code of the process) may parse at any time, and the library frees its state
    // itself when the process ends.
    int count = g_libraryUseCount.load();
    // A failed exchange reloads count, so the loop tests the current value again. An unmatched
    // call therefore cannot take the count below 0.
    while (count > 0 && !g_libraryUseCount.compare_exchange_weak(count, count - 1))
    {
    }
}

int UaXmlTree::libraryUseCount()
{
    return g_libraryUseCount.load();
}

// m_pRoot and m_pCurrent point into m_pDoc, so all three are reset together; the other methods
// take null as "no document".
void UaXmlTree::freeDocument()
{
    if (m_pDoc)
        xmlFreeDoc(m_pDoc);
    m_pDoc = nullptr;
    m_pRoot = nullptr;
    m_pCurrent = nullptr;
}

int UaXmlTree::loadFromMemory(const char* buffer, int size, const char* url)
{
    // The old document goes even if the new input is refused, so after -1 the tree is empty.
    freeDocument();
    if (!buffer || size <= 0)
        return -1;
    // No blank nodes, no network access, no messages on the console.
    const int options = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    m_pDoc = xmlReadMemory(buffer, size, url, nullptr, options);
    if (!m_pDoc)
        return -1;
    m_pRoot = xmlDocGetRootElement(m_pDoc);
    if (!m_pRoot)
    {
        freeDocument();
        return -1;
    }
    m_pCurrent = m_pRoot;
    return 0;
}

int UaXmlTree::createDocument(const char* rootName, const char* content)
{
    freeDocument();
    if (!isValidName(rootName) || (content && !isValidText(content)))
        return -1;
    m_pDoc = xmlNewDoc(X("1.0"));
    if (!m_pDoc)
        return -1;
    // The content argument stays null because xmlNewDocNode would interpret entity references in
    // it; setTextContent adds the text literally.
    xmlNode* pRoot = xmlNewDocNode(m_pDoc, nullptr, X(rootName), nullptr);
    if (!pRoot)
    {
        freeDocument();
        return -1;
    }
    // From here on the document owns the root, and freeDocument releases both.
    xmlDocSetRootElement(m_pDoc, pRoot);
    setTextContent(pRoot, content);
    m_pRoot = pRoot;
    m_pCurrent = pRoot;
    return 0;
}

int UaXmlTree::saveToFile(const char* fileName)
{
    if (!m_pDoc || !fileName || !*fileName)
        return -1;
    // Written beside the file and renamed over it: a failed save leaves the file as it was.
    xmlChar* text = nullptr;
    int size = 0;
    // The last argument asks for indented output. The buffer comes from libxml2 and has to be
    // released with xmlFree on both ways out.
    xmlDocDumpFormatMemory(m_pDoc, &text, &size, 1);
    if (!text || size < 0)
    {
        xmlFree(text);
        return -1;
    }
    const OpcUa_StatusCode status = OpcUa_P_File_WriteAtomic(fileName, text, (size_t)size, OPCUA_P_FILE_MODE_KEEP, nullptr);
    xmlFree(text);
    return OpcUa_IsBad(status) ? -1 : 0;
}

int UaXmlTree::moveToRoot()
{
    // Without a document both pointers are null; the call still gives 0, and the next move returns
    // -1.
    m_pCurrent = m_pRoot;
    return 0;
}

int UaXmlTree::moveToFirstChild()
{
    if (!m_pDoc || !m_pCurrent)
        return -1;
    xmlNode* pChild = firstElement(m_pCurrent->children);
    if (!pChild)
        return -1;
    m_pCurrent = pChild;
    return 0;
}

int UaXmlTree::moveToChild(const char* name)
{
    if (!m_pDoc)
        return -1;
    xmlNode* pChild = firstChildElement(m_pCurrent, name);
    if (!pChild)
        return -1;
    m_pCurrent = pChild;
    return 0;
}

int UaXmlTree::moveToNextSibling()
{
    if (!m_pDoc || !m_pCurrent)
        return -1;
    xmlNode* pNext = firstElement(m_pCurrent->next);
    if (!pNext)
        return -1;
    m_pCurrent = pNext;
    return 0;
}

int UaXmlTree::moveToParent()
{
    // The parent of the root element is the document node, so the type test ends the climb at the
    // root.
    if (!m_pDoc || !m_pCurrent || !m_pCurrent->parent || m_pCurrent->parent->type != XML_ELEMENT_NODE)
        return -1;
    m_pCurrent = m_pCurrent->parent;
    return 0;
}

const char* UaXmlTree::currentName() const
{
    return m_pCurrent ? reinterpret_cast<const char*>(m_pCurrent->name) : nullptr;
}

int UaXmlTree::content(UaXmlOwnedString& text) const
{
    return nodeContent(m_pCurrent, text);
}

int UaXmlTree::attribute(const char* name, UaXmlOwnedString& value) const
{
    return nodeAttribute(m_pCurrent, name, value);
}

int UaXmlTree::childrenByName(const char* name, UaXmlNodeRefList& list) const
{
    return nodeChildrenByName(m_pCurrent, name, list);
}

const char* UaXmlTree::currentNamespaceUri() const
{
    if (!m_pDoc || !m_pCurrent)
        return "";
    // An element without a namespace of its own falls back to the default namespace in scope,
    // which the null prefix asks for. The string belongs to the document.
    const xmlNs* pNs = m_pCurrent->ns ? m_pCurrent->ns : xmlSearchNs(m_pDoc, m_pCurrent, nullptr);
    return pNs && pNs->href ? reinterpret_cast<const char*>(pNs->href) : "";
}

const char* UaXmlTree::namespaceUriOfPrefix(const char* prefix) const
{
    if (!m_pDoc || !m_pCurrent)
        return "";
    // The search climbs from the cursor, so the answer depends on the element it stands on. A null
    // prefix means the default namespace.
    const xmlNs* pNs = xmlSearchNs(m_pDoc, m_pCurrent, X(prefix));
    return pNs && pNs->href ? reinterpret_cast<const char*>(pNs->href) : "";
}

int UaXmlTree::setContent(const char* text)
{
    if (!m_pDoc || !m_pCurrent || (text && !isValidText(text)))
        return -1;
    // This removes child elements too, so node references to them are invalid afterwards. A null
    // or empty text just empties the element.
    setTextContent(m_pCurrent, text);
    return 0;
}

int UaXmlTree::addChild(const char* name, const char* content)
{
    return addChildWithNamespace(name, content, nullptr);
}

// On success the cursor stands on the new child: two calls in a row nest the second child in the
// first, and a sibling needs moveToParent in between.
int UaXmlTree::addChildWithNamespace(const char* name, const char* content, const char* prefix)
{
    if (!m_pDoc || !m_pCurrent || !isValidName(name) || (content && !isValidText(content)))
        return -1;
    xmlNs* pNs = nullptr;
    if (prefix)
    {
        if (!isValidPrefix(prefix, nullptr))
            return -1;
        // The lookup starts at the root, so a prefix other than the built-in "xml" has to be
        // declared there by addNamespace before a child can use it.
        pNs = xmlSearchNs(m_pDoc, m_pRoot, X(prefix));
        if (!pNs)
            return -1;
    }
    xmlNode* pChild = xmlNewDocNode(m_pDoc, pNs, X(name), nullptr);
    if (!pChild)
        return -1;
    if (!xmlAddChild(m_pCurrent, pChild))
    {
        // The child is not linked to the tree, so freeing the document would not reach it.
        xmlFreeNode(pChild);
        return -1;
    }
    setTextContent(pChild, content);
    m_pCurrent = pChild;
    return 0;
}

int UaXmlTree::addAttribute(const char* name, const char* value)
{
    if (!m_pDoc || !m_pCurrent || !isValidName(name) || !value || !isValidText(value))
        return -1;
    // An attribute of the same name is replaced: a name twice makes the document invalid.
    return xmlSetProp(m_pCurrent, X(name), X(value)) ? 0 : -1;
}

int UaXmlTree::addNamespace(const char* uri, const char* prefix)
{
    if (!m_pDoc || !m_pCurrent || !uri || !isValidText(uri) || (prefix && !isValidPrefix(prefix, uri)))
        return -1;
    // The element is already in this namespace, so nothing is declared, whatever prefix was asked
    // for.
    if (m_pCurrent->ns && m_pCurrent->ns->href && xmlStrEqual(m_pCurrent->ns->href, X(uri)))
        return 0;
    // This only declares the namespace and does not move the element into it. A prefix already
    // declared on this element makes xmlNewNs return null.
    return xmlNewNs(m_pCurrent, X(uri), X(prefix)) ? 0 : -1;
}
