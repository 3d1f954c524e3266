/*
 * Checks how the hardware root keeps track of interfaces and sensors as they are listed, removed,
 * kept, parked, reconnected and deleted. Book fakes write what the root does to them into one
 * shared journal, and an EventJournal, where a test makes one, adds the root's events to it. Tests
 * put objects into the root's lists through an access helper, call the root, then compare the
 * journal and the lists. The comparisons are mostly exact, so the order of steps counts, and a
 * test clears the journal between stages. Ownership moves with the lists: what a test takes off
 * them it deletes itself.
 */
#include "hardware/KorvoHardware.h"

#include "hardware/BookkeepingFakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

class RootBookkeepingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*mRoot);
    }
    void TearDown() override { KorvoHardware::DestroyInstance(); }

    // The sensor is created without an owner; the test must list it, park it, plug it in or delete
    // it.
    BookSensor* Sensor(const QString& name, int32_t id = 100) { return new BookSensor(mJournal, name, id); }
    // The root holds the interface from here on. The returned pointer stays usable until the root
    // deletes it, or until the test takes it off the removed list and deletes it itself.
    template <class Interface = BookInterface>
    Interface* Listed(const QString& name, int32_t type, int channels = 0)
    {
        auto* interface = new Interface(mJournal, name, type, channels);
        mAccess->AddInterface(interface);
        return interface;
    }
    BookDigitalInterface* Digital()
    {
        auto* digital = new BookDigitalInterface(mJournal);
        mAccess->SetModulonDigitalInterface(digital);
        return digital;
    }

    // The fakes write here even while they are being deleted. TearDown destroys the root before
    // the fixture's members go, so the journal is still there for those last entries.
    QStringList mJournal;
    KorvoHardware* mRoot = nullptr;
    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
};

TEST_F(RootBookkeepingTest, AnInterfaceThatIsNotListedOrIsTornDownStaysWhereItIs)
{
    EventJournal events(*mRoot, mJournal);
    // Lives on the stack, so a root that took it over and deleted it would break the test;
    // refusing an unlisted interface has to leave it untouched.
    BookInterface stranger(mJournal, QStringLiteral("stranger"), 7);
    mRoot->RemoveInterface(&stranger, true, false);
    mRoot->RemoveInterface(nullptr, true, false);
    EXPECT_TRUE(mJournal.isEmpty());

    auto* listed = Listed(QStringLiteral("listed"), 7);
    mAccess->SetTearingDown(true);
    // The same call on a listed interface would normally take it off the list. With the
    // tearing-down flag set it changes neither the list nor the removed list, and queues no
    // deletion.
    mRoot->RemoveInterface(listed, true, true);
    mAccess->SetTearingDown(false);
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{listed});
    EXPECT_TRUE(mAccess->RemovedInterfaces().isEmpty());
    EXPECT_EQ(mAccess->DetachedCount(), 0);
}

TEST_F(RootBookkeepingTest, AKeptInterfaceWaitsOnTheRemovedListUntilItComesBack)
{
    EventJournal events(*mRoot, mJournal);
    auto* wired = Listed(QStringLiteral("wired"), 7);
    BookOutput power(4);
    // Two channels are added but one has an output, so the journal below shows a single output
    // removal.
    wired->AddChannel(4)->mOutput = &power;
    wired->AddChannel(4);

    // The second argument asks for disconnecting, the third for keeping. Disconnecting comes
    // first, then the outputs go, and the event is raised last.
    mRoot->RemoveInterface(wired, true, true);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(mAccess->RemovedInterfaces(), QVector<Halyx::IInterface*>{wired});
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("connect wired "), QStringLiteral("no usb wired"),
                                     QStringLiteral("remove output 1 keep 1"),
                                     QStringLiteral("InterfaceRemoved wired singly")}));
    // Deletion of a removed interface is posted to the event loop. Delivering the posted events
    // here shows that none was queued for a kept one.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(mJournal.contains(QStringLiteral("delete wired")));

    EXPECT_TRUE(mRoot->TakeOffRemovedList(wired));
    // The first call already took it off, so the second finds nothing. Once off the list the
    // interface belongs to the test, which deletes it.
    EXPECT_FALSE(mRoot->TakeOffRemovedList(wired));
    delete wired;
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, AnInterfaceRemovedWithoutKeepIsDeletedAfterTheCallWithItsSensorsAnnounced)
{
    EventJournal events(*mRoot, mJournal);
    auto* wireless = Listed<BookWirelessInterface>(QStringLiteral("wireless"), 1030, 1);
    wireless->Plug(0, Sensor(QStringLiteral("built-in")));
    auto* other = Listed(QStringLiteral("other"), 7);

    // The interface is still alive while its own removal is announced and the call returns.
    bool aliveDuringEvent = false;
    // Looks at the journal at the moment the event is raised, which a check after the call could
    // not do: a deletion before the event would already have left its entry.
    struct Check : ZEventHandlerHost
    {
        QStringList* journal;
        bool* alive;
        void OnRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs&)
        {
            *alive = !journal->contains(QStringLiteral("delete wireless"));
        }
    } check;
    check.journal = &mJournal;
    check.alive = &aliveDuringEvent;
    mRoot->InterfaceRemoved.AddHandler(MakeDelegate(&check, &Check::OnRemoved));

    mRoot->RemoveInterface(wireless, true, false);
    EXPECT_TRUE(aliveDuringEvent);
    EXPECT_FALSE(mJournal.contains(QStringLiteral("delete wireless")));
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{other});
    EXPECT_TRUE(mAccess->RemovedInterfaces().isEmpty());
    // Neither listed nor on the removed list, the interface is counted as detached until its
    // posted deletion runs.
    EXPECT_EQ(mAccess->DetachedCount(), 1);

    mJournal.clear();
    QCoreApplication::sendPostedEvents();
    // The sensor is announced as removed while both objects still exist. Then the interface goes,
    // and its plugged sensor after it.
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("SensorRemoved built-in"),
                                     QStringLiteral("delete wireless"), QStringLiteral("delete built-in")}));
    EXPECT_EQ(mAccess->DetachedCount(), 0);

    // Removed without disconnecting, an interface is not kept either.
    mJournal.clear();
    // The keep flag is true here but has no effect without disconnecting. The journal has no
    // connect or usb entry either, just the event.
    mRoot->RemoveInterface(other, false, true);
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("InterfaceRemoved other singly")});
    // Taken back into the list before its deletion came, it is not deleted under the list.
    mAccess->AddInterface(other);
    mJournal.clear();
    // The posted deletion still arrives, finds the interface listed again and drops it from the
    // detached count, which returns to 0.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(mJournal.isEmpty());
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{other});
    EXPECT_EQ(mAccess->DetachedCount(), 0);
}

// No EventJournal is made here, so the root's events have no handlers from the test. The same
// removal with one gives two more entries, the output removal and InterfaceRemoved.
TEST_F(RootBookkeepingTest, WithoutSubscribersOutputsAreLeftAndNothingIsRaised)
{
    auto* wired = Listed(QStringLiteral("wired"), 7);
    BookOutput power(4);
    wired->AddChannel(4)->mOutput = &power;
    mRoot->RemoveInterface(wired, true, true);
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("connect wired "), QStringLiteral("no usb wired")}));
    EXPECT_TRUE(mRoot->TakeOffRemovedList(wired));
    delete wired;
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, AnUnconnectedSensorRemovedWithKeepIsParkedAndReconnectedToTheList)
{
    EventJournal events(*mRoot, mJournal);
    BookSensor* sensor = Sensor(QStringLiteral("probe"));
    // An adapter part, but on no channel and with no digital interface set, so the removal leaves
    // no adapter entry in the journal.
    sensor->mAdapterPart = true;
    mAccess->AddUnconnectedSensor(sensor);

    // The second argument keeps the sensor. It leaves the unconnected list and is parked with no
    // channels recorded, since it sat on none.
    EXPECT_TRUE(mRoot->RemoveSensor(sensor, true, false));
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("withdraw probe kept"), QStringLiteral("SensorRemoved probe")}));
    EXPECT_TRUE(sensor->mDetached);
    EXPECT_TRUE(mAccess->IsParked(sensor));
    EXPECT_TRUE(mAccess->ParkedChannels(sensor).isEmpty());
    EXPECT_TRUE(mRoot->GetUnconnectedSensors().isEmpty());
    // A parked sensor still counts as contained although no list shows it. Both the EUID and the
    // pointer have to match, as the next two calls show.
    EXPECT_TRUE(mRoot->ContainsSensor(sensor->mEUID, sensor));
    EXPECT_FALSE(mRoot->ContainsSensor(QUuid::createUuid(), sensor));
    EXPECT_FALSE(mRoot->ContainsSensor(sensor->mEUID, nullptr));

    mJournal.clear();
    // With no recorded channels to return to, the sensor goes back to the unconnected list and is
    // no longer parked.
    EXPECT_TRUE(mRoot->ReconnectSensor(sensor));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("measurements again probe"),
                                     QStringLiteral("SensorReattached probe")}));
    EXPECT_FALSE(sensor->mDetached);
    EXPECT_FALSE(mAccess->IsParked(sensor));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{sensor});
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, RemovingWithoutKeepDeletesAParkedSensorAndRefusesOneThatIsNowhere)
{
    BookSensor* parked = Sensor(QStringLiteral("parked"));
    mAccess->ParkSensor(parked);
    // On the stack and unknown to the root: the call must return false without deleting it.
    BookSensor nowhere(mJournal, QStringLiteral("nowhere"));
    EXPECT_FALSE(mRoot->RemoveSensor(&nowhere, false, false));
    EXPECT_FALSE(mRoot->RemoveSensor(nullptr, false, false));
    // With keep a parked sensor stays parked.
    EXPECT_FALSE(mRoot->RemoveSensor(parked, true, false));
    EXPECT_TRUE(mJournal.isEmpty());
    // Unlike an interface, the sensor is deleted within the call; no posted events are delivered
    // before the check. It leaves no withdraw entry, which the unconnected sensor further down
    // does.
    EXPECT_TRUE(mRoot->RemoveSensor(parked, false, false));
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("delete parked")});
    EXPECT_FALSE(mAccess->IsParked(parked));

    // An unconnected sensor removed without keep is deleted after its event.
    mJournal.clear();
    EventJournal events(*mRoot, mJournal);
    mAccess->AddUnconnectedSensor(Sensor(QStringLiteral("free")));
    EXPECT_TRUE(mRoot->RemoveSensor(mRoot->GetUnconnectedSensors().first(), false, false));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("withdraw free"), QStringLiteral("SensorRemoved free"),
                                     QStringLiteral("delete free")}));
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, AConnectedSensorIsTakenOffItsChannelByItsInterface)
{
    BookDigitalInterface* digital = Digital();
    auto* wired = Listed(QStringLiteral("wired"), 7, 3);
    BookSensor* probe = Sensor(QStringLiteral("probe"));
    BookSensor* gate = Sensor(QStringLiteral("gate"), 1129);
    gate->mAdapterPart = true;
    // Plug counts channels from 0 while the journal numbers them from 1, so the probe at index 1
    // shows up as channel 2 and the gate at index 2 as channel 3.
    wired->Plug(1, probe);
    wired->Plug(2, gate);
    // The digital interface reports index 3 for the gate. The root has to remember it when the
    // gate is removed, to put it back there on reassignment.
    digital->mIndexes.insert(gate, 3);

    EXPECT_TRUE(mRoot->DisconnectSensor(probe, true, true));
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("remove from channel 2 keep 1 hold 1 probe 2")});

    mJournal.clear();
    // The adapter part is taken off the digital interface before its own interface removes it from
    // the channel.
    EXPECT_TRUE(mRoot->RemoveSensor(gate, false, true));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("adapter remove gate"),
                                     QStringLiteral("remove from channel 3 keep 0 hold 0 probe 0")}));

    // Reassigned, the gate goes back to the digital channel it held.
    mJournal.clear();
    auto* other = Listed(QStringLiteral("other"), 7, 1);
    // The test empties the old channel itself, so that the gate does not sit on two interfaces
    // once it is placed on the other one.
    wired->Channel(2)->mSensor = nullptr;
    EXPECT_TRUE(mRoot->ReassignSensor(gate, other, {other->Channel(0)}));
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("place gate on other"), QStringLiteral("adapter back gate at 3")}));

    mJournal.clear();
    // Now on index 0 of the other interface, the gate is cleared from channel 1, again after its
    // adapter entry.
    EXPECT_TRUE(mRoot->DetachSensorFromInterface(gate, true));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("adapter remove gate"),
                                     QStringLiteral("clear probes and remove channel 1 keep 1")}));
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, DetachingAParkedSensorDeletesItOnlyWithoutTheFlag)
{
    BookSensor* parked = Sensor(QStringLiteral("parked"));
    mAccess->ParkSensor(parked);
    // The second argument is the flag. With true the parked sensor is left alone and the result is
    // false; with false it is deleted within the call and its pointer must not be used again.
    EXPECT_FALSE(mRoot->DetachSensorFromInterface(parked, true));
    EXPECT_TRUE(mJournal.isEmpty());
    EXPECT_TRUE(mRoot->DetachSensorFromInterface(parked, false));
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("delete parked")});
    EXPECT_FALSE(mRoot->DetachSensorFromInterface(nullptr, false));
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, ReassigningPlacesTheSensorOrLeavesItUnconnected)
{
    EventJournal events(*mRoot, mJournal);
    auto* wired = Listed(QStringLiteral("wired"), 7, 1);
    BookSensor* sensor = Sensor(QStringLiteral("probe"));
    mAccess->AddUnconnectedSensor(sensor);

    // No channels: it stays unconnected, listed once.
    EXPECT_FALSE(mRoot->ReassignSensor(sensor, wired, {}));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{sensor});
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("measurements again probe")});

    // A refused placement puts it back where it came from.
    mJournal.clear();
    // Makes the fake interface refuse. The journal still shows the attempt, but no event and no
    // renewed measurements, as the sensor's state has not changed.
    wired->mPlaces = false;
    EXPECT_FALSE(mRoot->ReassignSensor(sensor, wired, {wired->Channel(0)}));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{sensor});
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("place probe on wired")});

    // Placed, a sensor that was marked removed is connected again.
    mJournal.clear();
    wired->mPlaces = true;
    // With both marks set, a successful placement raises SensorReattached and then
    // SensorConnected, and clears the removed mark.
    sensor->mRemoved = true;
    sensor->mPluggedIn = true;
    EXPECT_TRUE(mRoot->ReassignSensor(sensor, wired, {wired->Channel(0)}));
    EXPECT_TRUE(mRoot->GetUnconnectedSensors().isEmpty());
    EXPECT_FALSE(sensor->mRemoved);
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("place probe on wired"), QStringLiteral("SensorReattached probe"),
                           QStringLiteral("SensorConnected probe")}));

    // Settled on a ready interface, it is not moved.
    mJournal.clear();
    // The sensor has a group and its present interface is ready, so the root refuses before it
    // even asks the other interface: the journal stays empty. Once the interface is no longer
    // ready, the same call succeeds.
    sensor->mGroups = {3};
    wired->mReady = true;
    auto* other = Listed(QStringLiteral("other"), 7, 1);
    EXPECT_FALSE(mRoot->ReassignSensor(sensor, other, {other->Channel(0)}));
    EXPECT_TRUE(mJournal.isEmpty());

    wired->mReady = false;
    EXPECT_TRUE(mRoot->ReassignSensor(sensor, other, {other->Channel(0)}));
    other->Channel(0)->mSensor = nullptr;
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, ReconnectingNeverLosesASensorThatIsNotParked)
{
    EventJournal events(*mRoot, mJournal);
    BookSensor* free = Sensor(QStringLiteral("free"));
    mAccess->AddUnconnectedSensor(free);
    // The sensor is unconnected but not parked. The call must return false and leave the list with
    // exactly one entry, instead of taking the sensor off and finding no place for it.
    EXPECT_FALSE(mRoot->ReconnectSensor(free));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{free});
    EXPECT_FALSE(mRoot->ReconnectSensor(nullptr));
    EXPECT_TRUE(mJournal.isEmpty());
}

TEST_F(RootBookkeepingTest, AParkedSensorReturnsToItsRecordedChannelsOrToTheListWhenRefused)
{
    EventJournal events(*mRoot, mJournal);
    auto* wired = Listed(QStringLiteral("wired"), 7, 2);
    BookSensor* sensor = Sensor(QStringLiteral("probe"));
    sensor->mInterface = wired;
    // Recording channels is enough to park the sensor; no separate parking call is needed.
    mRoot->RecordSensorChannels(sensor, {wired->Channel(1)});
    EXPECT_EQ(mAccess->ParkedChannels(sensor), Halyx::ChannelList{wired->Channel(1)});

    EXPECT_TRUE(mRoot->ReconnectSensor(sensor));
    EXPECT_EQ(wired->Channel(1)->mSensor, sensor);
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("place probe on wired"),
                                     QStringLiteral("SensorReattached probe")}));
    EXPECT_TRUE(mRoot->GetUnconnectedSensors().isEmpty());

    // The interface refuses it: it is listed as unconnected rather than owned by no one.
    mJournal.clear();
    wired->Channel(1)->mSensor = nullptr;
    wired->mPlaces = false;
    // The first reconnect used up the parked record, so the channels have to be recorded again
    // before the second try.
    mRoot->RecordSensorChannels(sensor, {wired->Channel(1)});
    // True although the interface refused: the result tells that a parked sensor was brought back,
    // not that it got its channels.
    EXPECT_TRUE(mRoot->ReconnectSensor(sensor));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{sensor});
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("place probe on wired"), QStringLiteral("measurements again probe"),
                           QStringLiteral("SensorReattached probe")}));
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, RestoringAnInterfacesSensorsHandsEachToItsPlaceAndTakesTheInterfaceOutOfUse)
{
    EventJournal events(*mRoot, mJournal);
    BookDigitalInterface* digital = Digital();
    auto* bus = Listed<BookBusInterface>(QStringLiteral("bus"), 7, 4);
    BookSensor* gateTimer = Sensor(QStringLiteral("timer"));
    // Each of the four sensors takes a different way out: the photogate is removed from its
    // channel by the interface, the grouped one is released, the plain one becomes unconnected,
    // and the adapter part has a digital channel to go to.
    gateTimer->mPhotogate = true;
    BookSensor* grouped = Sensor(QStringLiteral("grouped"));
    grouped->mGroups = {3};
    BookSensor* plain = Sensor(QStringLiteral("plain"));
    BookSensor* idleAdapter = Sensor(QStringLiteral("idle adapter"));
    idleAdapter->mAdapterPart = true;
    bus->Plug(0, gateTimer);
    bus->Plug(1, grouped);
    bus->Plug(2, plain);
    bus->Plug(3, idleAdapter);
    // A digital channel without a sensor. It makes the adapter part idle, so it neither joins the
    // unconnected list nor raises SensorChanged.
    BookChannel emptyDigital(digital, 1, 1);
    digital->mSensorChannels.insert(idleAdapter, {&emptyDigital});

    Halyx::SensorChannelMap saved;
    for (int i = 0; i < 4; ++i) {
        // Maps each sensor to the one channel it sits on, read before the root clears the
        // channels.
        saved.insert(bus->Channel(i)->mSensor, {bus->Channel(i)});
    }
    mRoot->RestoreInterfaceSensors(bus, saved, true);

    // The map is walked in its own order; check what happened to each sensor rather than the order.
    EXPECT_TRUE(mJournal.contains(QStringLiteral("remove from channel 1 keep 1 hold 0 probe 0")));
    EXPECT_TRUE(mJournal.contains(QStringLiteral("release grouped")));
    EXPECT_TRUE(mJournal.contains(QStringLiteral("SensorChanged plain")));
    EXPECT_FALSE(mJournal.contains(QStringLiteral("SensorChanged idle adapter")));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{plain});
    EXPECT_EQ(mAccess->RemovedInterfaces(), QVector<Halyx::IInterface*>{bus});
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{digital});
    const int removed = mJournal.indexOf(QStringLiteral("InterfaceRemoved bus singly"));
    // indexOf gives -1 when the event is missing, and mid(0) would then compare the whole journal.
    // The test stops here instead.
    ASSERT_GE(removed, 0);
    const QStringList after = mJournal.mid(removed + 1);
    // These four entries must be the end of the journal, in channel order from 0 to 3, even though
    // the map has an order of its own.
    EXPECT_EQ(after, (QStringList{QStringLiteral("SensorDisconnected timer"),
                                  QStringLiteral("SensorDisconnected grouped"),
                                  QStringLiteral("SensorDisconnected plain"),
                                  QStringLiteral("SensorDisconnected idle adapter")}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bus->Channel(i)->mSensor, nullptr);
    }

    // The test owns what the fakes let go of.
    EXPECT_TRUE(mRoot->TakeOffRemovedList(bus));
    mRoot->TakeUnconnectedSensor(plain);
    delete bus;
    delete gateTimer;
    delete grouped;
    delete plain;
    delete idleAdapter;
    mJournal.clear();
}

TEST_F(RootBookkeepingTest, SmallStepsCheckTheirArguments)
{
    auto* wired = Listed(QStringLiteral("wired"), 7, 1);
    wired->Plug(0, Sensor(QStringLiteral("probe")));
    // One interface with one channel makes (0, 0) the sole valid pair. Each pair here spoils one
    // index, either just below the range or, with 1, just past its end, and must leave the sensor
    // in place.
    for (auto indexes : {std::pair<int, int>{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        mRoot->ClearChannelSensor(indexes.first, indexes.second);
        EXPECT_NE(wired->Channel(0)->mSensor, nullptr);
    }
    // The pointer is read first because clearing only unlinks the sensor. After that nothing else
    // holds it, and the test deletes it.
    BookSensor* probe = static_cast<BookSensor*>(wired->Channel(0)->mSensor);
    mRoot->ClearChannelSensor(0, 0);
    EXPECT_EQ(wired->Channel(0)->mSensor, nullptr);
    delete probe;

    BookSensor* plain = Sensor(QStringLiteral("plain"), 4101);
    BookSensor* grouped = Sensor(QStringLiteral("grouped"), 4102);
    grouped->mGroups = {6};
    mAccess->AddUnconnectedSensor(plain);
    mAccess->AddUnconnectedSensor(grouped);
    // For 221 only a sensor of group 6 stands in.
    EXPECT_EQ(mRoot->TakeUnconnectedSensorById(221), grouped);
    EXPECT_EQ(mRoot->TakeUnconnectedSensorById(221), nullptr);
    EXPECT_EQ(mRoot->TakeUnconnectedSensorById(4101), plain);
    // Taken once, the sensor is neither unconnected nor parked, so both calls return false and
    // deleting it is up to the test.
    EXPECT_FALSE(mRoot->TakeUnconnectedSensor(plain));
    EXPECT_FALSE(mRoot->UnparkSensor(plain));
    delete plain;
    delete grouped;

    EXPECT_TRUE(KorvoHardware::IsModulonTypeCode(30));
    EXPECT_FALSE(KorvoHardware::IsModulonTypeCode(1));
    mJournal.clear();
}

} // namespace
