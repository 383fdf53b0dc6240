// The GDS configuration widget's certificate commands: show a certificate, start a renewal,
// invalidate an old CA.
#include "qzengdsconfigwidget_p.h"

using namespace QzenGdsConfigPrivate;
using Qzen::toQString;

// Reads a certificate from the selected group on the GDS and hands it to the viewer as a file. The
// call runs asynchronously: its callback checks the output, writes the bytes to a temporary file
// and passes the path to m_openFile. A return before the call emits no commandDone.
void QzenGDSConfigWidget::sltShowCertClicked()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || !m_gdsShown || m_groupLoading || m_groupCommandRunning)
        return;
    const int kind = item->data(0, GroupKindRole).toInt();
    if (kind == GdsGroupStandard)
        return;
    // Taken before the question: the item may be gone by its answer.
    const UaNodeId group = nodeIdOf(item->data(0, CertificateGroupRole));
    const quint64 generation = m_gdsGeneration;
    // Stays a null node id, and is sent as such, when the page lists no certificate types:
    // selectCertificateType then returns true without asking.
    UaNodeId type;
    // The question runs events, so what was checked above is checked again: the GDS may have been
    // read anew, or another group command started. A cancelled question ends here before
    // stillShown can log its warning.
    if (!selectCertificateType(&type) || !stillShown(generation) || m_groupCommandRunning)
        return;
    // Standard groups have returned above, so every kind other than an application group takes the
    // CA method.
    const unsigned method
        = kind == GdsGroupApplication ? QzenGdsIds::ReadApplicationCertificate : QzenGdsIds::ReadCaCertificate;
    m_groupCommandRunning = true;
    callExtension(group, method, {UaVariant(type)},
        [this](const QzenGdsCallResult& result) {
            // Cleared before commandDone, so a slot on that signal can start the next group
            // command.
            m_groupCommandRunning = false;
            if (!result.status.isGood())
                trace(2, tr("Reading the certificate returned error %1").arg(toQString(result.status.displayText())));
            const OpcUa_Variant* raw
                = result.outputs.isEmpty() ? nullptr : static_cast<const OpcUa_Variant*>(result.outputs.first());
            // raw is null when there are no outputs; the size test ahead of it keeps it from being
            // dereferenced. A null ByteString has length -1, so the length test drops it along
            // with an empty one.
            if (result.status.isGood() && result.outputs.size() == 1 && raw->Datatype == OpcUaType_ByteString
                && raw->ArrayType == OpcUa_VariantArrayType_Scalar && raw->Value.ByteString.Length > 0) {
                // A private folder: another user can neither plant nor swap the file the viewer opens.
                if (!m_tempDir)
                    m_tempDir = std::make_unique<QTemporaryDir>();
                QTemporaryFile file(tempPath() + QStringLiteral("/XXXXXX.der"));
                if (m_tempDir->isValid() && file.open()) {
                    file.write(reinterpret_cast<const char*>(raw->Value.ByteString.Data), raw->Value.ByteString.Length);
                    file.flush();
                    // Otherwise the file would be deleted when this local object goes out of
                    // scope, perhaps before the viewer has read it.
                    file.setAutoRemove(false);
                    const QString path = file.fileName();
                    file.close();
                    if (m_openFile)
                        m_openFile(path);
                }
            }
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltStartRenewClicked()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || !m_gdsShown || m_groupLoading || m_groupCommandRunning)
        return;
    const int kind = item->data(0, GroupKindRole).toInt();
    if (kind == GdsGroupStandard)
        return; // no renewal method for a standard group
    // Taken before the question: the item may be gone by its answer.
    const UaNodeId group = nodeIdOf(item->data(0, CertificateGroupRole));
    // The callback takes a key, not the item pointer, since the tree may be rebuilt before the
    // answer. With m_lastItemKey at 4, an item without a key gets 5, and itemByKey(5) later finds
    // that item or returns null.
    const qulonglong key = itemKey(item);
    const quint64 generation = m_gdsGeneration;
    UaNodeId type;
    if (!selectCertificateType(&type) || !stillShown(generation) || m_groupCommandRunning)
        return;
    const bool ca = kind != GdsGroupApplication;
    m_groupCommandRunning = true;
    callExtension(group,
        ca ? QzenGdsIds::StartCaCertificateRenew : QzenGdsIds::StartCertificateRenew, {UaVariant(type)},
        [this, ca, key](const QzenGdsCallResult& result) {
            m_groupCommandRunning = false;
            if (result.status.isGood()) {
                trace(0, tr("Call StartCertificateRenew succeeded"));
                // The page is loaded again only if the item still exists and is still selected;
                // otherwise the user has moved on and the current page is left alone.
                if (QTreeWidgetItem* again = itemByKey(key); again && again == m_form.treeWidget->currentItem())
                    sltCurrentItemChanged(again);
            } else {
                trace(
                    2, tr("Call StartCertificateRenew returned error %1").arg(toQString(result.status.displayText())));
                if (ca)
                    Qzen::critical(this, tr("Starting CA certificate renew failed"),
                        tr("Please check if there is already a CA certificate renew process active. It was not "
                           "possible to start the CA certificate renew."));
                else
                    Qzen::critical(this, tr("Starting certificate renew failed"),
                        tr("It was not possible to start the certificate renew."));
            }
            emit commandDone(result.status);
        });
}

// Asks nothing before the call, so no events run between the checks and the sending, and no
// generation has to be compared. The method takes no inputs: the group's node alone says which CA
// is meant.
void QzenGDSConfigWidget::sltInvalidateOldCaClicked()
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item || !m_gdsShown || m_groupLoading || m_groupCommandRunning)
        return;
    const qulonglong key = itemKey(item);
    m_groupCommandRunning = true;
    callExtension(nodeIdOf(item->data(0, CertificateGroupRole)), QzenGdsIds::InvalidateOldCaCertificate, {},
        [this, key](const QzenGdsCallResult& result) {
            m_groupCommandRunning = false;
            if (result.status.isGood()) {
                trace(0, tr("Call InvalidateOldCaCertificateId succeeded"));
                if (QTreeWidgetItem* again = itemByKey(key); again && again == m_form.treeWidget->currentItem())
                    sltCurrentItemChanged(again);
            } else {
                trace(2,
                    tr("Call InvalidateOldCaCertificateId returned error %1")
                        .arg(toQString(result.status.displayText())));
                Qzen::critical(this, tr("Invalidating old CA certificate failed"),
                    tr("Please check if there is a CA certificate renew process active. It was not possible to "
                       "invalidate an old CA certificate."));
            }
            emit commandDone(result.status);
        });
}
