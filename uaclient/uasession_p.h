// The shared private part of UaSession: connection state, settings, server limits and the
// steps of the connect sequence. Every field is guarded by sessionMutex.
#ifndef UACLIENT_UASESSION_P_H
#define UACLIENT_UASESSION_P_H

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <opcua_channel.h>
#include <opcua_crypto.h>
#include <opcua_types.h>
#include <uabase/referencecounter.h>
#include <uabase/uadatetime.h>
#include <uabase/uamutex.h>
#include <uabase/uasdktrace.h>
#include <uabase/uathread.h>
#include <uaclient/uasession.h>

class UaThreadPool;

namespace UaClientSdk {

class UaSubscription;
class UaSubscriptionPrivate;
class UaReverseConnect;

// Trace helpers of the session code.
#define UA_SESSION_TEXT(status) (UaStatusCode::displayText((OpcUa_StatusCode)(status)).utf8Text())
// Dumps of requests and results are built only at the Data level.
bool dataTraceActive();

// Sequence numbers of notification messages: 32 bits, counting from 1 again after 0xFFFFFFFF.
// sequenceDistance(a, b) is how far a lies ahead of b (0 skipped); sequenceBefore(a, b) holds
// when a lies less than half the range behind b.
OpcUa_UInt32 sequenceDistance(OpcUa_UInt32 a, OpcUa_UInt32 b);
OpcUa_UInt32 nextSequenceNumber(OpcUa_UInt32 n);
bool sequenceBefore(OpcUa_UInt32 a, OpcUa_UInt32 b);
// The delivery turn of a subscription (UaSubscriptionPrivate::delivering) for the Republish after
// a reconnect: waits until no other thread delivers; false when the subscription became invalid
// or the holder did not let go within the time-out.
bool takeDeliveryTurn(UaSubscriptionPrivate* subscription, int timeoutMs);
void releaseDeliveryTurn(UaSubscriptionPrivate* subscription);

class UaSessionPrivate : public ReferenceCounter, public UaThread, public UaReverseEndpointCallback
{
public:
    UaSessionPrivate();
    ~UaSessionPrivate() override;

    // Connect sequence
    UaStatus initSession(const UaString& sURL, SessionConnectInfo& connectInfo, SessionSecurityInfo& securityInfo,
                         UaSessionCallback* callback, CertificateValidationCallback* validationCallback);
    UaStatus connectChannel();
    void disconnectChannel();
    UaStatus createSession();
    UaStatus activateSession(ServiceSettings& serviceSettings);
    // Channel, CreateSession and ActivateSession (a failed activation closes the new session).
    UaStatus openSession();
    UaStatus closeSession(ServiceSettings& serviceSettings, OpcUa_Boolean deleteSubscriptions);
    void updateNamespaceTable();
    // Caller holds the mutex through `guard`; returns with it released.
    void resetAfterDisconnect(UaMutexGuard& guard);
    // Caller holds the mutex.
    void fillRequestHeader(const ServiceSettings& serviceSettings, OpcUa_RequestHeader& header);
    // The same without copying the authentication token: the header points at the session's,
    // which `token` keeps alive. The header's token is null or borrowed before; it is made null
    // (releaseBorrowedToken) before the header is cleared. Caller holds the mutex.
    void fillRequestHeader(const ServiceSettings& serviceSettings, OpcUa_RequestHeader& header, UaNodeId& token);
    static void releaseBorrowedToken(OpcUa_RequestHeader& header) { OpcUa_NodeId_Initialize(&header.AuthenticationToken); }
    // All but the authentication token.
    void fillRequestHeaderFields(const ServiceSettings& serviceSettings, OpcUa_RequestHeader& header);
    void waitForTransactionCompletion();
    // Limits back at the process-wide defaults.
    void resetLimits();

    // Certificate hook and checks
    bool certificateVerificationError(const SessionSecurityInfo& securityInfo, OpcUa_Void* verifyContext,
                                      OpcUa_StatusCode error);
    // A failed check that settings or the application may override: traces the failure, asks
    // the application (mutex released) unless `flagSet`. True goes on. Caller holds the mutex.
    bool overridableCheck(bool flagSet, bool askApplication, UaClient::ConnectServiceType serviceType,
                          OpcUa_StatusCode status, const UaString& message);
    // connectError without the mutex; caller holds the mutex.
    bool callConnectError(UaClient::ConnectServiceType serviceType, const UaStatus& error, bool clientSideError);
    UaStatus doSignatureCheck(const UaByteString& certificate, const UaByteString& nonce, OpcUa_Key* publicKey,
                              OpcUa_CryptoProvider* provider, const OpcUa_SignatureData& signature);
    UaStatus assembleUserIdentityToken(OpcUa_Int32 rank, const UaString& password, OpcUa_UserNameIdentityToken& token);
    UaStatus adoptNewServerCertificate(const UaByteString& certificate);
    UaStatus changeUser(ServiceSettings& serviceSettings, const UaUserIdentityToken* token);

    static UaString hostFromUrl(const UaString& url);
    static OpcUa_UInt32 parsePortFromUrl(const UaString& url);
    // Rank of a security policy (0 None ... 5), -1 when unknown; and its algorithms.
    static OpcUa_Int32 securityPolicyRank(const UaString& policyUri);
    static const char* signatureAlgorithm(const UaString& policyUri);
    static const char* passwordEncryptionAlgorithm(OpcUa_Int32 rank);
    static const char* securityPolicyOfRank(OpcUa_Int32 rank);
    // The plain text of an encrypted password: length (LE), password bytes, nonce bytes.
    static UaByteString passwordSecret(const UaString& password, const UaByteString& nonce);
    // The user token policy chosen for a token type among the endpoint's policies, by rank.
    // Returns its index (-1 when none) and the rank of the password encryption.
    static OpcUa_Int32 chooseUserTokenPolicy(const OpcUa_EndpointDescription& endpoint, OpcUa_UserTokenType tokenType,
                                             OpcUa_Int32& rank);
    // The endpoint that matches URL, mode and policy (-1 when none).
    static OpcUa_Int32 chooseEndpoint(const UaEndpointDescriptions& endpoints, const UaString& endpointUrl,
                                      OpcUa_MessageSecurityMode mode, const UaString& policy);
    // Whether a host connected to matches the DNS names or IP addresses of a certificate.
    static bool hostMatches(const UaString& host, const UaStringArray& dnsNames, const UaStringArray& ipAddresses);

    // UaThread
    void run() override;
    // UaReverseEndpointCallback
    void receivedReverseConnect(OpcUa_Void* hChannel, const UaString& serverUri, const UaString& endpointUrl) override;

    static OpcUa_StatusCode channelConnectionStateChanged(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                          OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus,
                                                          OpcUa_Channel_SecurityToken* pSecurityToken);

    // ---------------------------------------------------------------------------------- fields
    mutable UaMutex sessionMutex;
    UaSessionCallback* callback;
    OpcUa_UInt32 sessionNumber;
    bool active;
    // An application's connect or beginConnect is between its checks and its outcome.
    bool connectRunning;
    bool certificatePending;
    UaClient::ServerStatus status;
    OpcUa_Int32 serverState;
    UaString applicationUri;
    UaString applicationName;
    UaString productUri;
    UaString sessionName;
    OpcUa_UInt32 applicationType;
    OpcUa_UInt32 clientConnectionId;
    OpcUa_Double sessionTimeout;
    UaStringArray localeIds;
    OpcUa_UInt32 secureChannelLifetime;
    OpcUa_UInt32 connectTimeout;
    OpcUa_UInt32 internalServiceTimeout;
    OpcUa_UInt32 publishTimeout;
    // How long a message waits for an earlier one that has not arrived before that one is asked
    // for with Republish (or reported missing).
    OpcUa_UInt32 sequenceGapWaitMs;

    OpcUa_UInt32 maxArrayLength;
    OpcUa_UInt32 maxNodesPerRead;
    OpcUa_UInt16 maxBrowseContinuationPoints;
    OpcUa_UInt32 maxByteStringLength;
    OpcUa_UInt16 maxHistoryContinuationPoints;
    OpcUa_UInt16 maxQueryContinuationPoints;
    OpcUa_UInt32 maxStringLength;
    OpcUa_Double minSupportedSampleRate;
    OpcUa_UInt32 maxMonitoredItemsPerCall;
    OpcUa_UInt32 maxNodesPerBrowse;
    OpcUa_UInt32 maxNodesPerHistoryReadData;
    OpcUa_UInt32 maxNodesPerHistoryReadEvents;
    OpcUa_UInt32 maxNodesPerHistoryUpdateData;
    OpcUa_UInt32 maxNodesPerHistoryUpdateEvents;
    OpcUa_UInt32 maxNodesPerMethodCall;
    OpcUa_UInt32 maxNodesPerNodeManagement;
    OpcUa_UInt32 maxNodesPerRegisterNodes;
    OpcUa_UInt32 maxNodesPerTranslateBrowsePathsToNodeIds;
    OpcUa_UInt32 maxNodesPerWrite;
    OpcUa_UInt32 maxOperationsPerServiceCall;

    OpcUa_UInt32 watchdogTime;
    OpcUa_UInt32 watchdogTimeout;
    bool automaticReconnect;
    bool retryInitialConnect;
    OpcUa_Int32 reverseConnectState;
    UaString reverseUrl;
    UaReverseConnect* reverseConnect;
    UaStringArray alternativeEndpointUrls;
    UaString connectedEndpointUrl;
    UaString serverUri;
    UaNodeId sessionId;
    bool sessionActivated;
    bool initialConnectPending;
    bool reconnectNow;
    OpcUa_UInt32 activationFailures;
    UaNodeId authenticationToken;
    OpcUa_UInt32 lastRequestHandle;
    OpcUa_Channel channel;
    UaString endpointUrl;

    // Publishing state and subscriptions (session thread and subscription code).
    OpcUa_UInt32 subscriptionCount;
    OpcUa_UInt32 publishSetPoint;
    OpcUa_UInt32 publishLimit;
    OpcUa_UInt32 publishCount;
    std::list<OpcUa_SubscriptionAcknowledgement> pendingAcknowledgements;
    std::map<OpcUa_UInt32, UaSubscriptionPrivate*> subscriptionsById;
    std::list<UaSubscription*> subscriptions;
    // Subscriptions a disconnect gave up: a caller may still hold one, so they go with the session.
    std::list<UaSubscription*> retiredSubscriptions;
    OpcUa_UInt32 subscriptionsBeingCreated;
    UaDateTime lastCheckTime;

    SessionSecurityInfo securityInfo;
    bool secure;
    UaByteString serverNonce;
    UaByteString clientNonce;
    UaEndpointDescriptions endpointDescriptions;
    // The GetEndpoints answer the caller connects by (SessionConnectInfo); when not empty, the
    // endpoints of the CreateSession response must agree with it.
    UaEndpointDescriptions discoveryEndpoints;
    static bool endpointsAgree(const UaEndpointDescriptions& discovered, const UaEndpointDescriptions& created);
    bool channelConnected;
    bool channelFree;
    OpcUa_UInt32 transactionCount;
    // The answers of the two reads of updateNamespaceTable (2 and 19 values, in the order read),
    // turned into the table and the limits in force. Mutex not held.
    void adoptReadLimits(const UaDataValues& values);
    void adoptServerValues(const UaDataValues& values);
    // Hands the namespace table to the channel (a reconnect may have made a new one).
    void handNamespacesToChannel();
    UaStringArray namespaceTable;
    OpcUa_UInt32 typeDictionaryMode;
    bool dictionariesLoaded;
    // The server's data types (uasession_dictionary.cpp); a load replaces the whole dictionary,
    // a failed one only when no load succeeded under the same namespace table.
    std::shared_ptr<UaDataTypeDictionaryBase> dataTypeDictionary;
    // The namespace table the loaded dictionary was read with.
    UaStringArray dictionaryNamespaceTable;
    void loadDataTypeDictionaries();
    // After a connect (reconnect: after the session thread connected again), as the
    // TypeDictionaryMode asks. Mutex not held.
    void loadDictionariesAfterConnect(bool reconnect);
    UaString auditEntryId;

    // ---------------------------------------------------------------------------------------------
    // Session thread, publishing, callback jobs and subscription recovery (uasession_thread.cpp,
    // uasession_publish.cpp, uasession_recovery.cpp).
    typedef std::list<OpcUa_SubscriptionAcknowledgement> AcknowledgementList;
    // The session thread sleeps until its next deadline (watchdog read, connect attempt) or
    // until woken for work: a Publish request ended, the set point or the status changed, a
    // reconnect is asked for, the session ends. Any mutex may be held by the caller.
    void wakeSessionThread();
    // Waits up to `milliseconds` (0: not at all) or until woken (session thread only).
    void waitForWork(OpcUa_UInt32 milliseconds);
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakePending = false;
    // The kernel thread id of the running session thread (0 before it ran).
    OpcUa_UInt32 sessionThreadId = 0;
    // Caller holds the mutex.
    void calculateSetPointPublishCount(bool tooManyPublish);
    void beginPublish(bool force);
    void doServerStatusCheck();
    UaStatus doReconnect();
    UaStatus getNewServerCertificate(UaByteString& newCertificate);
    UaStatus getAndUpdateServerCertificate(bool& updated);
    // Sets the status and tells the application (caller holds the mutex, released for the call).
    void changeStatusAndTell(UaClient::ServerStatus newStatus);
    // Tells the application a status (mutex not held).
    void tellStatus(UaClient::ServerStatus reported);
    void doTransferSubscriptionAfterReconnect();
    void doRepublishAfterReconnect();
    void verifySubscriptions();
    // Takes the subscription out of subscriptionsById when the entry is still this one and
    // remembers its id as ended; its acknowledgements not yet sent go with it (mutex held).
    void removeSubscription(UaSubscriptionPrivate* subscription);
    // Ids of the subscriptions this session deleted (from the moment the delete is sent) or the
    // server ended, newest last and bounded: a Publish response still on its way for one of them
    // is dropped without a second delete. Mutex held.
    std::deque<OpcUa_UInt32> endedSubscriptionIds;
    void rememberEndedSubscription(OpcUa_UInt32 subscriptionId);
    void forgetEndedSubscription(OpcUa_UInt32 subscriptionId);
    bool isEndedSubscription(OpcUa_UInt32 subscriptionId) const;
    // Drops the acknowledgements not yet sent for a subscription (mutex held).
    void dropPendingAcknowledgements(OpcUa_UInt32 subscriptionId);
    // The server ended the subscription (a StatusChangeNotification): it leaves the session's
    // account and its callback hears the status once. No mutex held.
    void subscriptionEndedByServer(UaSubscriptionPrivate* subscription, OpcUa_StatusCode statusCode);
    OpcUa_StatusCode publishCallback(OpcUa_PublishResponse* response, AcknowledgementList& acknowledgements);
    // One Republish call (no mutex held); the status of the call, or its ServiceResult when that
    // is Bad. BadInvalidState without a call when the session is no longer active.
    OpcUa_StatusCode republishMessage(OpcUa_UInt32 subscriptionId, OpcUa_UInt32 sequenceNumber,
                                      OpcUa_ResponseHeader& responseHeader, OpcUa_NotificationMessage& message);
    // Queues an acknowledgement for the next Publish request (mutex not held).
    void acknowledgeLater(OpcUa_UInt32 subscriptionId, OpcUa_UInt32 sequenceNumber);
    // The messages after `last` and before `upTo` did not arrive: those the server lists as
    // available are fetched with Republish and delivered in order, the others reported missing.
    // Called with the subscription's delivery turn held; moves `lastSequenceNumber` on.
    void recoverGap(UaSubscriptionPrivate* subscription, OpcUa_UInt32 last, OpcUa_UInt32 upTo,
                    const OpcUa_PublishResponse* response);
    // Delivers the notifications of one message to the subscription's callback (no mutex held).
    void deliverNotifications(UaSubscriptionPrivate* subscription, OpcUa_NotificationMessage& message,
                              const OpcUa_ResponseHeader& header, bool republished);
    // Completions of asynchronous requests (run as pool jobs); `requestCount` is the number of
    // operations the request carried: a Good answer with another number of results is refused.
    OpcUa_StatusCode readCallback(OpcUa_ReadResponse* response, OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount);
    OpcUa_StatusCode writeCallback(OpcUa_WriteResponse* response, OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount);
    OpcUa_StatusCode callCallback(OpcUa_CallResponse* response, OpcUa_UInt32 transactionId);
    OpcUa_StatusCode addNodesCallback(OpcUa_AddNodesResponse* response, OpcUa_UInt32 transactionId,
                                      OpcUa_UInt32 requestCount);
    OpcUa_StatusCode addReferencesCallback(OpcUa_AddReferencesResponse* response, OpcUa_UInt32 transactionId,
                                           OpcUa_UInt32 requestCount);
    OpcUa_StatusCode deleteNodesCallback(OpcUa_DeleteNodesResponse* response, OpcUa_UInt32 transactionId,
                                         OpcUa_UInt32 requestCount);
    OpcUa_StatusCode deleteReferencesCallback(OpcUa_DeleteReferencesResponse* response, OpcUa_UInt32 transactionId,
                                              OpcUa_UInt32 requestCount);
    OpcUa_StatusCode historyReadCallback(OpcUa_HistoryReadResponse* response, OpcUa_UInt32 transactionId,
                                         OpcUa_UInt32 detailsTypeId, OpcUa_UInt32 requestCount);
    OpcUa_StatusCode historyUpdateCallback(OpcUa_HistoryUpdateResponse* response, OpcUa_UInt32 transactionId,
                                           OpcUa_UInt32 detailsTypeId, OpcUa_UInt32 requestCount);
    // The context to hand to the stack with an asynchronous request (owned by the response
    // callback, which deletes it): the route by response type id, the application's transaction
    // id and the number of operations sent.
    static OpcUa_Void* newCallbackData(UaSessionPrivate* session, OpcUa_Void* userData, OpcUa_UInt32 responseTypeId,
                                       OpcUa_UInt32 transactionId, OpcUa_UInt32 requestCount);
    // The stack's response callback of every asynchronous request of a session.
    static OpcUa_StatusCode responseCallback(OpcUa_Channel hChannel, OpcUa_Void* pResponse,
                                             OpcUa_EncodeableType* pResponseType, OpcUa_Void* pCallbackData,
                                             OpcUa_StatusCode uStatus);
    // The process-wide pool that runs the callback jobs.
    static UaThreadPool* threadPool();
    // Waits until no callback job of this session is queued or running.
    void waitForCallbackJobs();
    OpcUa_UInt32 callbackJobs = 0;

    // The checks of a Good CreateSession response (mutex held); also reached by the tests with
    // hand-made answers.
    UaStatus checkCreateSessionResponse(OpcUa_CryptoProvider& provider, const UaByteString& returnedCertificate,
                                        const OpcUa_SignatureData& serverSignature, const OpcUa_NodeId& newSessionId);
    // The nonce of a Good ActivateSession response on a secure session: too short or the same as
    // before is BadNonceInvalid unless the application overrides it (mutex held).
    UaStatus checkActivateSessionNonce(const UaByteString& nonce);
};

// Whether a Good response carries one result per operation sent; a mismatch is traced as
// "owner::name". Used by the synchronous services and every asynchronous completion.
bool resultCountMatches(const char* owner, const char* name, OpcUa_UInt32 requestCount, OpcUa_Int32 noOfResults,
                        const void* results);

} // namespace UaClientSdk

#endif
