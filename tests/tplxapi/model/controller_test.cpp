/*
 * Drives the stream-based controller through its abstract face while a scripted bridge answers at
 * the far end of a socketpair. A call goes from the face through the controller to its engine or
 * to SerialStream, and the tests check the returned code and, through LastLine() or Lines(), the
 * text that reached the bridge. The fixture builds a new bridge, stream and controller for each
 * test, so a changed time-out or scripted reply does not carry over. Tests that read identify
 * values first put a record in the stream's cache. The last test uses no fixture and gets its
 * controller from the creation export.
 */
#include "tplxapi/model/controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/tplxapi/model/controller_fixture.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/controller_factory.h"
#include "tplxapi/model/target.h"

namespace controller_test {

using Controller = ObjectModelBridge;

// Gives the tests the view a client has, so overloads are picked from ITplxController. The
// reference is valid only while the fixture owns the controller.
ITplxController& Face(std::unique_ptr<CTplxStreamBasedController>& controller) {
    return *controller;
}

TEST_F(Controller, TimeoutStartsAt1000AndIsHandedToNewTargets) {
    ITplxController& c = Face(controller_);
    uint32_t timeout = 0;
    ASSERT_EQ(c.GetControllerParameter(1u, timeout), ESuccess);
    EXPECT_EQ(timeout, 1000u);
    ASSERT_EQ(c.SetControllerParameter(1u, uint32_t{250}), ESuccess);
    ASSERT_EQ(c.GetControllerParameter(1u, timeout), ESuccess);
    EXPECT_EQ(timeout, 250u);

    // The target is made after the time-out was changed, so it must report 250 and not the initial
    // 1000.
    ITplxTarget* target = nullptr;
    ASSERT_EQ(c.CreateTarget(&target, 3), ESuccess);
    ASSERT_NE(target, nullptr);
    auto* made = dynamic_cast<CTplxStreamBasedTarget*>(target);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->TimeoutMs(), 250u);
    EXPECT_EQ(target->GetTargetIndex(), 3);
    // The target works on the controller's own engine, so both targets are destroyed before the
    // fixture drops the controller.
    EXPECT_EQ(made->Engine(), Engine());

    // Every call makes a new object.
    ITplxTarget* second = nullptr;
    ASSERT_EQ(c.CreateTarget(&second, 3), ESuccess);
    EXPECT_NE(second, target);
    second->Destroy();
    target->Destroy();
}

TEST_F(Controller, ParameterIdsAndValueForms) {
    ITplxController& c = Face(controller_);
    SetBridge(18, 1, 30);
    const int untyped = 0;
    struct Case {
        uint32_t id;
        EError setUntyped, setNumber, setText, getUntyped, getNumber, getText;
    };
    // EErrorInvalidParameterType says that the id exists but not in this value form, and
    // EErrorInvalidParameter that the id cannot be set, or is unknown. Setting id 1 as text gives
    // the first, setting id 2 as a number the second. Id 8 departs from this on reading: its wrong
    // forms give EErrorInvalidParameter.
    const Case cases[] = {
        {0, EErrorInvalidParameterType, EErrorInvalidParameterType, ESuccess, EErrorInvalidParameterType,
         EErrorInvalidParameterType, ESuccess},
        {1, EErrorInvalidParameterType, ESuccess, EErrorInvalidParameterType, EErrorInvalidParameterType,
         ESuccess, EErrorInvalidParameterType},
        {2, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter,
         EErrorInvalidParameterType, ESuccess, EErrorInvalidParameterType},
        {7, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter,
         EErrorInvalidParameterType, ESuccess, EErrorInvalidParameterType},
        {8, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter,
         EErrorInvalidParameter, ESuccess},
        {9, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter,
         EErrorInvalidParameterType, ESuccess, EErrorInvalidParameterType},
        {10, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter, EErrorInvalidParameter,
         EErrorInvalidParameter, EErrorInvalidParameter},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.SetControllerParameter(k.id, static_cast<const void*>(&untyped)), k.setUntyped) << k.id;
        EXPECT_EQ(c.SetControllerParameter(k.id, uint32_t{500}), k.setNumber) << k.id;
        EXPECT_EQ(c.SetControllerParameter(k.id, "text"), k.setText) << k.id;
        EXPECT_EQ(c.GetControllerParameter(k.id, static_cast<const void*>(&untyped)), k.getUntyped) << k.id;
        uint32_t number = 0xDEAD;
        EXPECT_EQ(c.GetControllerParameter(k.id, number), k.getNumber) << k.id;
        // Starts null so that a successful read has to prove it stored a pointer.
        const char* text = nullptr;
        EXPECT_EQ(c.GetControllerParameter(k.id, text), k.getText) << k.id;
        if (k.getText == ESuccess) {
            EXPECT_NE(text, nullptr) << k.id;
        }
    }
    // Only id 0 accepts text, so this value was stored by the first row and the refusals after it
    // left it alone.
    EXPECT_EQ(controller_->ParameterText(), "text");
}

TEST_F(Controller, NumericParametersComeFromTheCachedIdentify) {
    ITplxController& c = Face(controller_);
    SetBridge(18, 1, 30);
    // Indexed by parameter id. Slots 0 and 8 are fillers, because those ids are read as text. Id 1
    // is the controller's initial time-out and the others match SetBridge(): id 4 gives the minor
    // version 30, id 5 the build 7 and id 9 the board revision 3.
    const uint32_t expected[] = {0, 1000, 18, 1, 30, 7, 1, 15, 0, 3};
    for (uint32_t id = 1; id <= 9; ++id) {
        if (id == 8) continue;
        uint32_t value = 0xDEAD;
        ASSERT_EQ(c.GetControllerParameter(id, value), ESuccess) << id;
        EXPECT_EQ(value, expected[id]) << id;
    }
}

TEST_F(Controller, TextParameters) {
    ITplxController& c = Face(controller_);
    const char* text = nullptr;
    ASSERT_EQ(c.GetControllerParameter(0u, text), ESuccess);
    EXPECT_STREQ(text, "1234");

    // The information text fills its field without a terminator: the copy ends.
    tIdentify record{};
    std::memset(record.info, 'i', sizeof(record.info));
    // Each byte is a nonzero letter, so a copy that ran past the text into this field would return
    // extra characters instead of stopping at a zero.
    record.boardRevision = 0x41414141;
    stream_->SetCachedIdentify(&record);
    ASSERT_EQ(c.GetControllerParameter(8u, text), ESuccess);
    EXPECT_EQ(std::string(text), std::string(sizeof(record.info), 'i'));

    // A stream that cannot tell its serial number: the caller still gets a text.
    stream_->serialResult = EErrorInvalidParameter;
    // The pointer still holds the text of id 8. Without this reset the null check below would pass
    // even if the failing call wrote nothing.
    text = nullptr;
    EXPECT_EQ(c.GetControllerParameter(0u, text), EErrorInvalidParameter);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

TEST_F(Controller, OptionsGoOutAsSetLinesWithTheControllersTimeout) {
    ITplxController& c = Face(controller_);
    ASSERT_EQ(c.SetControllerOption("trace", uint32_t{5}), ESuccess);
    EXPECT_EQ(LastLine(), "set trace=5");
    ASSERT_EQ(c.SetControllerOption("name", "value"), ESuccess);
    EXPECT_EQ(LastLine(), "set name=value");
    // A name that would add a field is refused before anything is sent.
    const size_t sent = Lines().size();
    // The space would split the line into two fields, as in "set a b=x".
    EXPECT_NE(c.SetControllerOption("a b", "x"), ESuccess);
    EXPECT_EQ(Lines().size(), sent);

    // A value the call would hardly produce, which shows that the refused request leaves the
    // output alone.
    uintptr_t handle = 77;
    EXPECT_EQ(c.GetControllerOption("LibraryHandle", &handle), EErrorApiNotImplemented);
    EXPECT_EQ(handle, 77u);

    // The controller's time-out is the wait for the reply.
    ASSERT_EQ(c.SetControllerParameter(1u, uint32_t{100}), ESuccess);
    // The empty script entry takes precedence over the fixture's general "<ok/>" for set lines, so
    // this exact line gets no reply. The 100 ms set above also keeps the wait short.
    Script("set slow=1", "");
    EXPECT_EQ(c.SetControllerOption("slow", uint32_t{1}), EErrorReadTimeout);
}

TEST_F(Controller, EngineOperations) {
    ITplxController& c = Face(controller_);
    EXPECT_TRUE(c.IsConnected());
    ASSERT_EQ(c.Calibrate(), ESuccess);
    EXPECT_EQ(LastLine(), "calibrate");
    tIdentify record{};
    ASSERT_EQ(c.Identify(&record, sizeof(record)), ESuccess);
    // The bridge sends id="12", which is read as hexadecimal: 0x12 is 18.
    EXPECT_EQ(record.bridgeType, 18);
    EXPECT_STREQ(record.info, "scripted bridge");

    // A scripted line wins over the default reply, so the same command now fails. The bridge's
    // number 410 comes back as the result code, and its message ends up in the controller's error
    // string.
    Script("calibrate", "<error err=\"410\" err_msg=\"no calibration\"/>");
    EXPECT_EQ(c.Calibrate(1000), static_cast<EError>(410));
    EXPECT_NE(std::string(c.GetErrorString()).find("no calibration"), std::string::npos);

    // The firmware update slots answer the engine's codes: a file that is not there does not start.
    EXPECT_EQ(c.StartProgramController("/nonexistent/image.bin", nullptr, nullptr), EErrorGeneralError);
    // The end of the text is the system's wording for a missing file, so this check depends on the
    // platform's message.
    EXPECT_STREQ(c.GetProgramControllerError(), "Cannot open file /nonexistent/image.bin: No such file or directory");
    // Cancelling succeeds although no update is running, and it replaces the earlier error text.
    EXPECT_EQ(c.CancelProgramController(), ESuccess);
    EXPECT_STREQ(c.GetProgramControllerError(), "Program controller was stopped");
}

TEST_F(Controller, StreamOptionsReachTheStream) {
    ITplxController& c = Face(controller_);
    const char* serial = nullptr;
    // Option 3 is the one SerialStream answers itself; it hands other ids to the base stream.
    ASSERT_EQ(c.GetStreamOptionAsString(3, serial), ESuccess);
    EXPECT_STREQ(serial, "1234");
    uint32_t value = 0;
    EXPECT_EQ(c.GetStreamOptionAsUInteger32(99999, value), EErrorInvalidParameter);
    EXPECT_EQ(c.SetStreamOptionAsUInteger32(99999, 1), EErrorInvalidParameter);
    EXPECT_EQ(c.SetStreamOptionAsString(99999, "x"), EErrorInvalidParameter);
}

TEST(ControllerClass, CreationExportsMakeStreamBasedControllers) {
    // The class registers itself for the creation exports at load.
    ITplxController* controller = nullptr;
    ASSERT_EQ(ControllerCreateByTplxType(eTplxConnectionSocket, &controller), ESuccess);
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(dynamic_cast<CTplxStreamBasedController*>(controller), nullptr);
    // Creating the controller opens no connection, unlike the fixture's controller, which is
    // handed a live stream.
    EXPECT_FALSE(controller->IsConnected());
    ControllerDestroy(controller);  // the sanitizer reports a leak or a double free
}

}  // namespace
