#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fido-authenticator/asm/AsmOperationInterface.h"
#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/Policy.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Dispatch.h"

// What the client's UAF operations share: the caller's facet, the final challenge, the
// ASM's authenticator descriptions (cached for one AppID), policy filtering and the
// failure answers that end an operation.
namespace fidoclient {

using platform::Bytes;

class AuthenticatorSelectorViewController;

// Collects the one result of an ASM request that the ASM answers before doOperation returns.
class ZOR_FIDO_AsmDelegate : public fidoasm::ZOR_FIDO_ASMResultDelegate {
public:
    void onSucceeded(const Bytes& response) override;
    // Keeps the ASM status; the detailed status is dropped.
    void onFailed(int32_t statusCode, uint32_t vantrellStatusCode) override;

    std::optional<Bytes> requestOut() const;
    // 0 after success; the ASM status after a failure.
    int32_t errorCode() const;

    // Builds the request's JSON, has the ASM factory make its operation and runs it with the
    // caller id, synchronously on the global queue. The collector is empty when the request
    // could not be written or the ASM has no operation for it.
    static std::shared_ptr<ZOR_FIDO_AsmDelegate> runSynchronously(const fidoasm::ZOR_FIDO_AsmRequest& request,
                                                                  const std::string& callerId);

private:
    mutable std::mutex mutex_;
    std::optional<Bytes> requestOut_;
    int32_t errorCode_ = 0;
};

// The process-wide state of the operation in progress. One operation runs at a time, so the
// state belongs to it; each item lives until the next operation replaces it.
class ZOR_FIDO_OperationState {
public:
    enum class Choice { Registration, Authentication };

    static std::shared_ptr<ZOR_FIDO_RegistrationRequest> registrationRequest();
    static void setRegistrationRequest(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request);
    static std::shared_ptr<ZOR_FIDO_AuthenticationRequest> authenticationRequest();
    static void setAuthenticationRequest(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request);
    static std::shared_ptr<ZOR_FIDO_DeregistrationRequest> deregistrationRequest();
    static void setDeregistrationRequest(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request);

    static MatchedAuthenticatorsList matchedList();
    static void setMatchedList(MatchedAuthenticatorsList list);
    static AuthenticatorInfoList availableList();
    static void setAvailableList(AuthenticatorInfoList list);

    // Set while further Register or Authenticate requests of the same operation follow.
    static bool moreRequests();
    static void setMoreRequests(bool value);

    // The next-policy semaphore: made once, on first use, and kept.
    static std::shared_ptr<platform::Semaphore> nextPolicySemaphore();  // none before it is made
    static std::shared_ptr<platform::Semaphore> makeNextPolicySemaphore();

    // The patient's choice of authenticator group: a fresh semaphore for each screen, owned
    // by the calling thread's operation, and the chosen index (-1 at start and after a cancel).
    static std::shared_ptr<platform::Semaphore> makeChoiceSemaphore(Choice which);
    // The screen's answer for the operation's choice: false, and nothing changes, when that
    // operation is not the one waiting.
    static bool answerChoice(Choice which, uint64_t operation, int64_t index);
    static int64_t chosenIndex(Choice which);
    static void setChosenIndex(Choice which, int64_t index);

    // Back to the start values, the description cache included.
    static void resetForTesting();
};

class ZOR_FIDO_UafClientOperation {
public:
    virtual ~ZOR_FIDO_UafClientOperation() = default;

    // The facet id of the caller for the AppID (the trusted-facet check), or none.
    std::optional<std::string> getValidatedFacetID(const std::optional<std::string>& appID,
                                                   const std::string& callerId,
                                                   const std::shared_ptr<ZOR_FIDO_AsmVersion>& version);
    // The final challenge text; none after the failure answer 255 / 0x30210.
    std::optional<std::string> createFinalChallenge(const std::optional<std::string>& appID,
                                                    const std::optional<std::string>& challenge,
                                                    const std::optional<std::string>& facetId);
    // The matched groups of the policy over the ASM's authenticators (cached per AppID);
    // none after the GetInfo failure answer.
    std::optional<MatchedAuthenticatorsList> filterMatchedAuthenticators(const std::shared_ptr<ZOR_FIDO_Policy>& policy,
                                                                         const std::string& appID,
                                                                         const std::optional<Json>& transactionList);
    // Reads the ASM's authenticators with a GetInfo and caches them under the AppID; none
    // after the failure answer 255 / 0x30052 or 0x30231.
    std::optional<AuthenticatorInfoList> getAuthenticatorInfo(const std::string& appID);
    void cacheAuthenticatorInfoList(const std::string& appID, const std::optional<AuthenticatorInfoList>& list);
    std::optional<AuthenticatorInfoList> getCachedAuthenticatorInfoList(const std::string& appID);

    // The steps registration and authentication share before they hand requests to the
    // ASM: the caller's facet (an empty header AppID becomes the facet id, in the header
    // too), the final challenge, and the policy's matched groups, which become the matched
    // list. None once one of them has sent its failure answer (7 / 0x30007, 255 / 0x30210,
    // the GetInfo failures, 5 / 0x30005 when no group is left).
    struct PreparedOperation {
        std::string appID;
        std::string finalChallenge;
        MatchedAuthenticatorsList groups;
    };
    std::optional<PreparedOperation> prepareMatchedGroups(const std::shared_ptr<ZOR_FIDO_OperationHeader>& header,
                                                          const std::optional<std::string>& challenge,
                                                          const std::shared_ptr<ZOR_FIDO_Policy>& policy,
                                                          const std::optional<Json>& transactionList);

    // The group an operation uses: the only one, or the patient's choice on the selection
    // screen `show` presents; `closed` runs once the screen has answered (true) or the
    // operation has stopped waiting for it (false). None after a cancel, which is answered
    // here (status 0x30003), and, unanswered, when the operation was given up.
    std::optional<int64_t> chooseGroup(size_t groupCount, ZOR_FIDO_OperationState::Choice which,
                                       const std::function<void()>& show,
                                       const std::function<void(bool answered)>& closed);
    // The selection screen's answer for this operation, when it still waits in chooseGroup.
    void noteGroupChoice(ZOR_FIDO_OperationState::Choice which, bool accepted, int64_t index);

    // What every ASM request of a registration or authentication carries: the chosen group,
    // the header's AppID, version and extensions, the final challenge ("fcp" of the working
    // dictionary) and the caller.
    struct AsmRequestFrame {
        std::shared_ptr<ZOR_FIDO_MatchedAuthenticators> group;
        std::shared_ptr<ZOR_FIDO_OperationHeader> header;
        std::optional<std::string> appID;
        std::optional<std::string> finalChallenge;
        std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> exts;
        std::string callerId;
    };
    // None after the failure answer 255 / 0x30053 when the group is not in the matched list.
    std::optional<AsmRequestFrame> asmRequestFrame(int64_t index, const std::shared_ptr<ZOR_FIDO_OperationHeader>& header,
                                                   const Json& working);
    // One ASM request per authenticator of the group, each sent by `send` after the previous
    // one's result; the ASM bridge answers the operation after the last.
    static void requestEachAuthenticator(
        const std::shared_ptr<ZOR_FIDO_MatchedAuthenticators>& group,
        const std::function<void(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>&)>& send);

    // The header's extension dictionaries as the ASM request carries them; none without.
    static std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> asmExtensions(
        const std::optional<Json>& exts);

    // The descriptions used by the last filtering.
    static AuthenticatorInfoList getAvailableAuthenticatorInfo();
    // Logs "onFailed" and ends the operation with {"errorCode", "vantrellStatusCode"}; the
    // client stays busy only for 0x30303.
    static void onFailed(int16_t errorCode, uint32_t vantrellStatusCode);
    // The same answer without the log line; always frees the client.
    static void sendErrorCode(int16_t errorCode, uint32_t vantrellStatusCode);
    // The start every operation shares: a missing request is answered at once as a bad
    // request; otherwise `work` runs in the background. Answers whether it started.
    static bool startInBackground(bool hasRequest, std::function<void()> work);

protected:
    // Lets go of the selection screen; one the operation no longer waits for is taken away.
    static void closeSelector(std::shared_ptr<AuthenticatorSelectorViewController>& screen, bool answered);

    // The operation this object was made for (by the request's start).
    const uint64_t operation_ = ZOR_FIDO_OperationScope::current();
};

// The ASM half of the client entry's seam, over the operation base: GetInfo with its cache
// and failure answers, and single requests the ASM answers at once. The client operations
// derive from it and supply the starts.
class ZOR_FIDO_ClientOperationStarterBase : public ZOR_FIDO_ClientOperationStarter {
public:
    std::optional<AuthenticatorInfoList> getAuthenticatorInfo(const std::string& appID) override;
    // The response bytes; none when the ASM failed, did not answer or has no operation.
    std::optional<Bytes> runAsmRequestSynchronously(const fidoasm::ZOR_FIDO_AsmRequest& request,
                                                    const std::string& callerId) override;
};

}  // namespace fidoclient
