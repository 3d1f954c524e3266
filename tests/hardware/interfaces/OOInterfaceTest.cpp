// The spectrometer interface over simulated spectrometers found by the root's USB scan: the three kinds,
// their wavelength calibrations, the settings, dark and reference spectra, the saved calibration file
// and the integration time; the maker's spectrometer reached through a wireless sensor's tunnel.
#include "core/power/ProgressSteps.h"
#include "core/settings/ApplicationPaths.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/api/ISpectrometerSettings.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/KX700TunnelServices.h"
#include "hardware/interfaces/spectrometer/OOInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "platform/keyboard/SimulatedKeyboardState.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedSpectrometer.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/TunnelledUsbDevice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The scan makes an interface of type 20 for the first product, 12 for the second and 27 for the
// third.
constexpr uint16_t kMakerProduct = 0x0020;
constexpr uint16_t kBulkProduct = 0x101E;
constexpr uint16_t kFramedProduct = 0x8866;

// A calibration record of the maker's spectrometer; lengthField overrides the coefficients' byte length.
QByteArray CalibrationRecord(const std::vector<double>& coefficients, int lengthField = -1)
{
    // The signature stands at offset 0, the type at 4, the length at 6 and the coefficients from 8
    // on. The 248 bytes left hold at most 31 doubles, and more would be copied past the record's
    // end.
    QByteArray record(256, '\0');
    const uint32_t signature = 0x0CA1DA4A;
    const uint16_t type = 3;
    // Three coefficients give a length of 24 unless the caller overrides it.
    const auto length = static_cast<uint16_t>(lengthField >= 0 ? lengthField : int(coefficients.size()) * 8);
    std::memcpy(record.data(), &signature, 4);
    std::memcpy(record.data() + 4, &type, 2);
    std::memcpy(record.data() + 6, &length, 2);
    std::memcpy(record.data() + 8, coefficients.data(), coefficients.size() * sizeof(double));
    return record;
}

class OOInterfaceTest : public BuiltServicesRootTest
{
protected:
    // The interface the scan makes for the device, with its sensor placed by the next connection poll.
    OOInterface* Plug(const std::shared_ptr<SimulatedSpectrometer>& device)
    {
        // Each plugging takes a new port, 1-1, then 1-2 and so on, so the latest device is always
        // at port mPorts.
        mBus->Plug(QStringLiteral("1-%1").arg(++mPorts), device);
        mRoot->PollConnections();
        mRoot->PollConnections();
        // Interfaces of unplugged devices stay in the root's list, so one counts only if it has a
        // driver of this device's product. With two like devices plugged in, the first one listed
        // is returned.
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            auto* spectrometer = dynamic_cast<OOInterface*>(interface);
            if (spectrometer != nullptr && spectrometer->GetUsbDriver() != nullptr &&
                spectrometer->GetUsbDriver()->GetProductId() == device->ProductId()) {
                // The settling waits are set to zero so that the tests do not sit through them.
                spectrometer->SetSettlingTimes(0, 0);
                return spectrometer;
            }
        }
        return nullptr;
    }
    // The maker's spectrometer with wavelength 380 + 0.25 i nm, exact in binary.
    OOInterface* PlugMaker()
    {
        // The attach reads the record, so it has to be on the device before plugging. It puts
        // pixel 100 at 405 nm and 500 nm at pixel 480.
        mMaker->SetCalibrationRecord(CalibrationRecord({380.0, 0.25, 0.0}));
        return Plug(mMaker);
    }
    // The percent of full scale the interface reads at the device's integration time.
    double Percent(int pixel) const { return mMaker->Counts(pixel) / 40.95; }
    // The spectra the maker's spectrometer was asked for so far.
    int SpectrumReads() const
    {
        // The count covers the device's whole request log, so callers note it before a run and
        // compare with it after.
        int reads = 0;
        for (const SimulatedSpectrometer::VendorRequest& request : mMaker->VendorRequests()) {
            reads += request.request == 0x09 ? 1 : 0;
        }
        return reads;
    }

    std::shared_ptr<SimulatedSpectrometer> mMaker = std::make_shared<SimulatedSpectrometer>(kMakerProduct);
    int mPorts = 0;
};

TEST_F(OOInterfaceTest, TheScanMakesASpectrometerOfEachKindWithItsWavelengthTableAndSensor)
{
    // Each row prepares a device before it is plugged in, since the attach reads the calibration.
    // The wavelengths at pixels 0 and 100 check both offset and slope: the numbers 1.5 and 0.25 in
    // the information text give 1.5 + 0.25 * 100 = 26.5 nm.
    const struct
    {
        const char* name;
        uint16_t product;
        std::function<void(SimulatedSpectrometer&)> prepare;
        int32_t type;
        size_t pixels; // 0: the calibration is refused and no table is built
        double wavelength0;
        double wavelength100;
        // First and last usable pixel, both inclusive. A table that is not cut ends at pixels - 1;
        // at 380 + 0.2 i, pixel 2851 lies at 950.2 nm. Without a table both are 0.
        int32_t first;
        int32_t last;
    } cases[] = {
        {"maker's record with one coefficient", kMakerProduct,
         [](SimulatedSpectrometer& d) { d.SetCalibrationRecord(CalibrationRecord({380.0}, 8)); }, 20, 0, 0, 0,
         0, 0},
        {"maker's record that is short", kMakerProduct,
         [](SimulatedSpectrometer& d) {
             d.SetCalibrationRecord(CalibrationRecord({380.0, 0.2}).left(100));
         },
         20, 0, 0, 0, 0, 0},
        {"maker's record 380 + 0.2 i, cut at 950 nm", kMakerProduct, [](SimulatedSpectrometer&) {}, 20, 3694,
         380.0, 400.0, 0, 2851},
        {"information texts, whole detector", kBulkProduct, [](SimulatedSpectrometer&) {}, 12, 2048, 350.5,
         375.5, 0, 2047},
        {"information text of name:number lines", kFramedProduct,
         [](SimulatedSpectrometer& d) { d.SetInformation(0, "a:1.5\nb:0.25\n"); }, 27, 2048, 1.5, 26.5, 0,
         2047},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<SimulatedSpectrometer>(c.product);
        c.prepare(*device);
        OOInterface* spectrometer = Plug(device);
        ASSERT_NE(spectrometer, nullptr);
        EXPECT_EQ(spectrometer->GetType(), c.type);
        EXPECT_TRUE(spectrometer->IsConnected());
        EXPECT_EQ(spectrometer->GetSerialNumber(), QStringLiteral("SIM0001"));
        // The interface is its own settings object, so both pointers are the same.
        EXPECT_EQ(spectrometer->GetSpectrometerSettings(), spectrometer);
        const std::vector<double> table = spectrometer->GetWavelengthTable();
        // A wrong size has to end the test here, because pixel 100 is indexed below.
        ASSERT_EQ(table.size(), c.pixels);
        if (c.pixels > 0) {
            EXPECT_DOUBLE_EQ(table[0], c.wavelength0);
            EXPECT_DOUBLE_EQ(table[100], c.wavelength100);
        }
        int32_t first = -1;
        int32_t last = -1;
        spectrometer->GetUsablePixels(first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);

        // One analog channel made by the interface itself, not from a datasheet definition.
        ASSERT_EQ(spectrometer->GetChannels().size(), 1);
        const auto* channel =
            dynamic_cast<const KorvoInterfaceChannel*>(spectrometer->GetChannels().value(0));
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetChannelID(), 0);
        EXPECT_EQ(channel->GetChannelType(), 2);
        // The interfaces of the cases before stay listed, so like ones are lettered.
        const QString letter = spectrometer->GetChannelLabelPrefix();
        EXPECT_EQ(channel->GetName(), letter.isEmpty() ? QStringLiteral("Spectrometer")
                                                       : letter + QStringLiteral(": Spectrometer"));
        EXPECT_EQ(channel->GetNameTag(), QString());
        EXPECT_EQ(channel->GetOrdinal(), 0);
        Halyx::ISensor* sensor = spectrometer->GetChannels().value(0)->GetSensor();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->GetSensorID(), OOInterface::kSensorId);
        EXPECT_GE(sensor->GetMeasurements(true).size(), OOInterface::kMeasurementCount);
        // Plug looks for a product among the interfaces with a driver, and three rows share the
        // maker's product, so each device has to be gone before the next row plugs in its own.
        mBus->Unplug(QStringLiteral("1-%1").arg(mPorts));
        mRoot->PollConnections();
    }
}

// Each row changes one setting, checks what the setter returns, then checks the stored value or
// what the simulated device received.
TEST_F(OOInterfaceTest, SettingsAreLimitedStoredAndSentAsTheDeviceTakesThem)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    Halyx::ISpectrometerSettings& settings = *spectrometer->GetSpectrometerSettings();

    // The rows run in order on one interface, and some rely on the one before: a refused
    // wavelength is shown by the selected pixel staying at 100, and a refused lamp temperature by
    // the 2800 still stored. Moving a row can break its neighbours.
    const struct
    {
        const char* name;
        std::function<bool()> change;
        bool result;
        // Runs after the change, so it sees its effect. Where a setting has a device side, both
        // the getter and the device are asked.
        std::function<bool()> holds;
    } cases[] = {
        {"average count 0 gives 1", [&] { return settings.SetAverageCount(0); }, true,
         [&] { return settings.GetAverageCount() == 1; }},
        {"average count 40 gives 25", [&] { return settings.SetAverageCount(40); }, true,
         [&] { return settings.GetAverageCount() == 25; }},
        {"switch output 3 reaches the device", [&] { return settings.SetSwitchOutput(3, true); }, true,
         [&] { return settings.GetSwitchOutput(3) && mMaker->Output(3); }},
        {"switch output 8 is refused", [&] { return settings.SetSwitchOutput(8, true); }, false,
         [&] { return !settings.GetSwitchOutput(8); }},
        {"switch output -1 is refused", [&] { return settings.SetSwitchOutput(-1, true); }, false,
         [&] { return !settings.GetSwitchOutput(-1); }},
        {"indexed control 2", [&] { return settings.SetIndexedControl22(2, 7); }, true,
         [&] { return mMaker->Control(0x22, 2) == 7; }},
        {"indexed control 9 is refused", [&] { return settings.SetIndexedControl22(9, 7); }, false,
         [&] { return mMaker->Control(0x22, 9) == -1; }},
        {"control 0x20", [&] { return settings.SetControl20(5); }, true,
         [&] { return settings.GetControl20() == 5 && mMaker->Control(0x20) == 5; }},
        {"control 0x21", [&] { return settings.SetControl21(6); }, true,
         [&] { return settings.GetControl21() == 6 && mMaker->Control(0x21) == 6; }},
        {"halfway between two pixels takes the upper",
         [&] { return settings.SetSelectedWavelength(405.125); }, true,
         [&] { return spectrometer->GetSelectedPixel() == 101; }},
        {"just below halfway takes the lower", [&] { return settings.SetSelectedWavelength(405.12); }, true,
         [&] { return spectrometer->GetSelectedPixel() == 100; }},
        {"below the usable pixels is refused but stored",
         [&] { return settings.SetSelectedWavelength(300.0); }, false,
         [&] {
             // The getter returns the refused 300 nm while the pixel is still the one from 405.12
             // nm. Pixels 100 and 101 lie at 405 and 405.25 nm, so the halfway point of the rows
             // above is 405.125.
             return settings.GetSelectedWavelength() == 300.0 && spectrometer->GetSelectedPixel() == 100;
         }},
        {"above the usable pixels is refused", [&] { return settings.SetSelectedWavelength(951.0); }, false,
         [&] { return spectrometer->GetSelectedPixel() == 100; }},
        {"a bandwidth of 1 nm spans two pixels each side", [&] { return settings.SetBandwidth(1.0); }, true,
         [&] { return spectrometer->GetHalfWidth() == 2 && settings.GetBandwidth() == 1.0; }},
        {"no bandwidth, no half width", [&] { return settings.SetBandwidth(0.0); }, true,
         [&] { return spectrometer->GetHalfWidth() == 0; }},
        {"smoothing window 3 is refused but stored", [&] { return settings.SetSmoothingWindow(3); }, false,
         [&] { return settings.GetSmoothingWindow() == 3; }},
        {"smoothing window 7", [&] { return settings.SetSmoothingWindow(7); }, true,
         [&] { return settings.GetSmoothingWindow() == 7; }},
        {"smoothing off", [&] { return settings.SetSmoothingWindow(0); }, true,
         [&] { return settings.GetSmoothingWindow() == 0; }},
        {"lamp temperature truncated", [&] { return settings.SetLampTemperature(2800.9); }, true,
         [&] { return settings.GetLampTemperature() == 2800.0; }},
        {"lamp temperature that is no number", [&] { return settings.SetLampTemperature(std::nan("")); },
         false, [&] { return settings.GetLampTemperature() == 2800.0; }},
        {"wavelength offset", [&] { return settings.SetWavelengthOffset(-1.5); }, true,
         [&] { return settings.GetWavelengthOffset() == -1.5; }},
        {"box-car half width", [&] { return settings.SetBoxcarWidth(4); }, true,
         [&] { return settings.GetBoxcarWidth() == 4; }},
        {"auxiliary flag", [&] { return settings.SetAuxiliaryFlag(true); }, true,
         [&] { return settings.GetAuxiliaryFlag(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setter's result and its effect are checked apart, as some settings are stored
        // although the setter returns false.
        EXPECT_EQ(c.change(), c.result);
        EXPECT_TRUE(c.holds());
    }
}

TEST_F(OOInterfaceTest, ALampTemperatureWithoutWavelengthTableWaitsForTheAttach)
{
    // Built directly, not by the scan, this interface has neither a driver nor a wavelength table.
    OOInterface detached(20);
    // False says that the temperature could not be put to use yet; the value is kept all the same.
    EXPECT_FALSE(detached.SetLampTemperature(2900.0));
    EXPECT_EQ(detached.GetLampTemperature(), 2900.0);
    // With no table there is no pixel to select for a wavelength.
    EXPECT_FALSE(detached.SetSelectedWavelength(500.0));
    EXPECT_FALSE(detached.GetSwitchOutput(0));
}

// Takes both spectra at different integration times, then attaches the same driver again, first
// with the same serial number and then with another, to see when the spectra are kept.
TEST_F(OOInterfaceTest, DarkAndReferenceAreRawSpectraKeptForTheSameDetectorOnly)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    // Averaging and box-car shape the run's spectra, never dark and reference.
    spectrometer->SetAverageCount(3);
    spectrometer->SetBoxcarWidth(5);
    // Dark is taken at 10 ms and reference at 100 ms, so the two differ and a mix-up shows in the
    // comparison at the peak.
    ASSERT_TRUE(spectrometer->ApplyIntegrationTime(10000));
    ASSERT_TRUE(spectrometer->TakeDark());
    ASSERT_TRUE(spectrometer->ApplyIntegrationTime(100000));
    ASSERT_TRUE(spectrometer->TakeReference());
    EXPECT_TRUE(spectrometer->HasDark());
    EXPECT_TRUE(spectrometer->HasReference());
    const std::vector<double> reference = spectrometer->GetReferenceSpectrum();
    ASSERT_EQ(reference.size(), 3694u);
    // Integer division gives pixel 1662.
    const int peak = 3694 * 45 / 100;
    // The device is still at 100 ms, the reference's time, so its counts can be compared directly.
    // A box-car of half width 5 would mix the neighbouring pixels in and miss this value.
    EXPECT_DOUBLE_EQ(reference[size_t(peak)], Percent(peak));
    EXPECT_LT(spectrometer->GetDarkSpectrum()[size_t(peak)], reference[size_t(peak)]);

    UsbDriver* driver = spectrometer->GetUsbDriver();
    // Attaching the driver again reads the serial number again. It is still SIM0001, so the
    // spectra belong to this detector and stay.
    ASSERT_TRUE(spectrometer->SetUsbDriver(driver));
    EXPECT_TRUE(spectrometer->HasDark());
    // A new serial number on the same driver means another detector, and both spectra are dropped.
    mMaker->SetSerialNumber("SIM0002");
    ASSERT_TRUE(spectrometer->SetUsbDriver(driver));
    EXPECT_EQ(spectrometer->GetSerialNumber(), QStringLiteral("SIM0002"));
    EXPECT_FALSE(spectrometer->HasDark());
    EXPECT_FALSE(spectrometer->HasReference());

    ASSERT_TRUE(spectrometer->TakeDark());
    // A failed read leaves what the earlier reads gave and reports the failure.
    mMaker->Stall(0x09, true);
    EXPECT_FALSE(spectrometer->TakeReference());
    EXPECT_FALSE(spectrometer->HasReference());
    mMaker->Stall(0x09, false);
    ASSERT_TRUE(spectrometer->ClearDarkAndReference());
    EXPECT_FALSE(spectrometer->HasDark());
}

// An attach whose calibration cannot be read leaves no wavelength table from the device before:
// spectra at another detector's wavelengths would be wrong, so nothing is delivered at all.
TEST_F(OOInterfaceTest, AnAttachWithoutCalibrationKeepsNoTableOfTheDeviceBefore)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    ASSERT_EQ(spectrometer->GetWavelengthTable().size(), 3694u);
    // Selects pixel 480 first, so that the 0 checked after the failed attach shows a reset and not
    // a value that was never set.
    ASSERT_TRUE(spectrometer->SetSelectedWavelength(500.0));

    // One coefficient gives no slope, so the record is refused and the next attach fails.
    mMaker->SetCalibrationRecord(CalibrationRecord({380.0}, 8));
    // The driver and the serial number are the same as before; only the calibration differs, and
    // that alone must empty the table.
    EXPECT_FALSE(spectrometer->SetUsbDriver(spectrometer->GetUsbDriver()));
    EXPECT_TRUE(spectrometer->GetWavelengthTable().empty());
    EXPECT_EQ(spectrometer->GetSelectedPixel(), 0);
    EXPECT_FALSE(spectrometer->SetSelectedWavelength(500.0));
}

// Saves the settings with and without a complete pair of spectra, then opens them in interfaces
// that have no device.
TEST_F(OOInterfaceTest, DarkAndReferenceTravelInTheStagingFolderWithTheSavedSettings)
{
    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    // The calibration file belongs in the staging folder's data subfolder, which has to exist
    // before the settings are saved.
    ASSERT_TRUE(QDir(staging.path()).mkdir(QStringLiteral("data")));
    const QDir oldStaging = GetExperimentStagingPath();
    // The staging path is shared by the whole program, so the old one is kept and put back at the
    // end of the test.
    SetExperimentStagingPath(QDir(staging.path()));

    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    QDomDocument document;
    // Without a reference no file is written, but the serial number is kept.
    QDomElement bare = document.createElement(QStringLiteral("Interface"));
    // Dark alone is not enough for a calibration file; it takes the reference as well.
    ASSERT_TRUE(spectrometer->TakeDark());
    spectrometer->SaveSettings(bare);
    EXPECT_EQ(bare.attribute(QStringLiteral("SerialNumber")), QStringLiteral("SIM0001"));
    EXPECT_TRUE(bare.firstChildElement(QStringLiteral("SpectrometerCal")).isNull());

    ASSERT_TRUE(spectrometer->TakeReference());
    QDomElement saved = document.createElement(QStringLiteral("Interface"));
    spectrometer->SaveSettings(saved);
    const QString fileName =
        saved.firstChildElement(QStringLiteral("SpectrometerCal")).attribute(QStringLiteral("FileName"));
    ASSERT_FALSE(fileName.isEmpty());
    // The saved name is relative to the staging folder, so the settings still find their file when
    // the folder is moved as a whole.
    EXPECT_TRUE(QFileInfo::exists(QDir(staging.path()).filePath(fileName)));
    // Later saves of the same interface overwrite the same file.
    QDomElement again = document.createElement(QStringLiteral("Interface"));
    // The second element is empty, so the same name in it shows that the interface remembers its
    // file and does not take the name from the settings.
    spectrometer->SaveSettings(again);
    EXPECT_EQ(
        again.firstChildElement(QStringLiteral("SpectrometerCal")).attribute(QStringLiteral("FileName")),
        fileName);

    OOInterface restored(20);
    // No device is attached here: the serial number comes from the attribute and the spectra from
    // the file.
    restored.OpenSettings(saved);
    EXPECT_EQ(restored.GetSerialNumber(), QStringLiteral("SIM0001"));
    // The vectors are compared exactly, so the file must keep each value without rounding.
    EXPECT_EQ(restored.GetDarkSpectrum(), spectrometer->GetDarkSpectrum());
    EXPECT_EQ(restored.GetReferenceSpectrum(), spectrometer->GetReferenceSpectrum());

    // A saved name that leaves the data folder is not followed.
    QDomElement outside = saved.cloneNode(true).toElement();
    // A QDomElement is a handle to a shared node, so the settings were cloned deeply first;
    // otherwise the changed name would show up in the saved element too.
    outside.firstChildElement(QStringLiteral("SpectrometerCal"))
        .setAttribute(QStringLiteral("FileName"), QStringLiteral("../") + fileName);
    OOInterface refused(20);
    refused.OpenSettings(outside);
    EXPECT_FALSE(refused.HasDark());
    EXPECT_FALSE(refused.HasReference());

    SetExperimentStagingPath(oldStaging);
}

TEST_F(OOInterfaceTest, TheIntegrationTimeSearchEndsWhereThePeakStopsGrowing)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    // Applying a time sends it to the device at once, unlike SetIntegrationTime below, which only
    // stores it.
    ASSERT_TRUE(spectrometer->ApplyIntegrationTime(20000));
    EXPECT_EQ(mMaker->IntegrationTime(), 20000);
    // A stored time waits for the reading thread.
    ASSERT_TRUE(spectrometer->SetIntegrationTime(30000));
    EXPECT_EQ(spectrometer->GetIntegrationTime(), 30000);
    EXPECT_EQ(mMaker->IntegrationTime(), 20000);

    // The simulated peak is 2 % + 0.7 % per millisecond, saturated at 100 %: it stops growing at about
    // 135714 us, and ten halvings of 10 ms .. 1 s find that within 1 ms.
    ASSERT_TRUE(spectrometer->AutoSetIntegrationTime());
    // Ten halvings leave 990 ms / 1024, about 0.97 ms, which is where the tolerance of 1000 us
    // comes from.
    EXPECT_NEAR(spectrometer->GetIntegrationTime(), 135714, 1000);
    // The found time must be on the device as well as stored, so that the next spectrum is taken
    // with it.
    EXPECT_EQ(mMaker->IntegrationTime(), spectrometer->GetIntegrationTime());

    mMaker->Stall(0x09, true);
    // A search that cannot read a spectrum reports failure.
    EXPECT_FALSE(spectrometer->AutoSetIntegrationTime());
}

// While it lives, a sensor without measurements and of the given period stands on the spectrometer's
// channel in place of the spectrometer sensor.
class BareSensorOnChannel
{
public:
    // Members are initialized in the order of their declaration, so mChannel is bound before
    // mOriginal reads the sensor through it. The spectrometer must outlive this object, which
    // keeps a reference to its channel.
    BareSensorOnChannel(OOInterface& spectrometer, double period)
        : mChannel(*spectrometer.GetChannels().value(0)), mOriginal(mChannel.GetSensor())
    {
        mSensor.SetPeriod(period);
        mChannel.SetSensor(&mSensor);
    }
    // The destructor's body runs before the members are destroyed, so the channel gets its sensor
    // back while mSensor still exists.
    ~BareSensorOnChannel() { mChannel.SetSensor(mOriginal); }

private:
    Halyx::IInterfaceChannel& mChannel;
    Halyx::ISensor* mOriginal;
    // It has the spectrometer sensor's id but no measurements, so nothing on the channel takes the
    // values that are read.
    MeasurementTestSensor mSensor{OOInterface::kSensorId};
};

// Runs acquisition with three periods that cannot be waited for and counts the spectra asked for:
// at least one has to come, but not a flood.
TEST_F(OOInterfaceTest, ASamplePeriodThatIsNoPositiveTimeReadsOnceASecondAndStillStops)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    // The shipped sensor refuses a negative or NaN period itself; the bare one hands each over as it is.
    for (double period : {0.0, -0.5, std::nan("")}) {
        SCOPED_TRACE(period);
        BareSensorOnChannel bare(*spectrometer, period);
        ASSERT_TRUE(spectrometer->PrepareSampling());
        // The device's log goes on over all three periods, so the count starts from what is
        // already there.
        const int before = SpectrumReads();
        ASSERT_TRUE(spectrometer->StartSampling(0));
        // The reading thread waits for the first data poll before it reads.
        spectrometer->PollForData();
        ASSERT_TRUE(WaitFor([&] { return SpectrumReads() > before; }));
        // The next read of a one-second period is far off; a spinning thread would have read many.
        EXPECT_FALSE(WaitFor([&] { return SpectrumReads() > before + 2; }, 300));
        // The stop falls into the long wait between two reads and has to end it.
        spectrometer->StopSampling();
        EXPECT_FALSE(spectrometer->IsAcquiring());
    }
}

// Starts a run with a sensor that takes nothing, then puts the real one back while the run goes
// on, and looks at the time of the first value it gets.
TEST_F(OOInterfaceTest, SeriesValuesThatNoSensorTakesAreDroppedNotKeptForTheRun)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    ASSERT_TRUE(spectrometer->SetSelectedWavelength(500.0));
    auto* intensity = dynamic_cast<KorvoMeasurement*>(
        spectrometer->GetChannels().value(0)->GetSensor()->GetMeasurements(true).value(0));
    ASSERT_NE(intensity, nullptr);
    // Listens to the spectrometer's own sensor, which is off the channel during the first part of
    // the run.
    NewDataRecorder recorder(*intensity);
    {
        BareSensorOnChannel bare(*spectrometer, 0.05);
        ASSERT_TRUE(spectrometer->PrepareSampling());
        const int before = SpectrumReads();
        ASSERT_TRUE(spectrometer->StartSampling(0));
        // Polling inside the wait hands out the values of at least four reads while no measurement
        // is there to take them.
        ASSERT_TRUE(WaitFor([&] {
            spectrometer->PollForData();
            return SpectrumReads() >= before + 4;
        }));
    }
    // Back on a sensor that takes them, the series go on from a later sample: the first ones are gone.
    ASSERT_TRUE(WaitFor([&] {
        spectrometer->PollForData();
        return !recorder.mValues.empty();
    }));
    spectrometer->StopSampling();
    // Recorded values alternate between time and value, so the front is a time. Had the early
    // samples been kept, the first one would arrive now with time 0.
    EXPECT_GT(recorder.mValues.front(), 0.0);
}

// Diagnostics from the keyboard: with Ctrl and Shift held as a run starts, A, S, D and F set switch
// outputs 3 to 6 for that run, and the user's states come back when it stops.
TEST_F(OOInterfaceTest, CtrlShiftLettersSwitchOutputsThreeToSixForOneRun)
{
    // Stands in for the real keyboard while it lives, so keys held by a person at the machine do
    // not matter.
    SimulatedKeyboardState keyboard;
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    // Outputs 4 and 6 are the user's choice and 3 and 5 stay off, so both an output wrongly
    // switched and one wrongly restored show up.
    ASSERT_TRUE(spectrometer->SetSwitchOutput(4, true));
    ASSERT_TRUE(spectrometer->SetSwitchOutput(6, true));
    // The device's outputs and the stored settings are looked at separately, because the letters
    // change only the first.
    const auto onDevice = [this] {
        return std::vector<bool>{mMaker->Output(3), mMaker->Output(4), mMaker->Output(5), mMaker->Output(6)};
    };
    const auto stored = [spectrometer] {
        return std::vector<bool>{spectrometer->GetSwitchOutput(3), spectrometer->GetSwitchOutput(4),
                                 spectrometer->GetSwitchOutput(5), spectrometer->GetSwitchOutput(6)};
    };
    const std::vector<bool> users{false, true, false, true};
    // With Ctrl and Shift held, an output without its letter is switched off, even one the user
    // had on: K alone turns off all four. Without them the letters have no effect. Case does not
    // matter.
    const struct
    {
        const char* name;
        bool ctrlShift;
        const char* letters;
        std::vector<bool> during; // outputs 3 to 6
    } cases[] = {
        {"A and D", true, "AD", {true, false, true, false}},
        {"all four", true, "asdf", {true, true, true, true}},
        {"none of them", true, "K", {false, false, false, false}},
        {"letters without Ctrl and Shift", false, "ASDF", {false, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keys have to be down before the run starts, since that is when they are read.
        keyboard.HoldShiftAndControl(c.ctrlShift);
        keyboard.HoldLetters(c.letters);
        ASSERT_TRUE(spectrometer->PrepareSampling());
        ASSERT_TRUE(spectrometer->StartSampling(0));
        EXPECT_EQ(onDevice(), c.during);
        // The stored settings are untouched during the run, and this is what makes it possible to
        // restore the device from them.
        EXPECT_EQ(stored(), users);
        spectrometer->StopSampling();
        // StopSampling writes the user's states back to the device, which also gives the next row
        // a known start.
        EXPECT_EQ(onDevice(), users);
        EXPECT_EQ(stored(), users);
    }
}

// With Ctrl and Shift held, K, R or I (in that order of precedence) put the dark, reference or
// intensity spectrum where the transmittance spectrum is delivered; otherwise it is the transmittance.
TEST_F(OOInterfaceTest, CtrlShiftLettersShowTheRawSpectraInPlaceOfTheTransmittance)
{
    SimulatedKeyboardState keyboard;
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    // Dark, reference and the run itself use 10, 100 and 50 ms, so the three spectra differ and
    // the wrong one in place of the transmittance would be noticed.
    ASSERT_TRUE(spectrometer->ApplyIntegrationTime(10000));
    ASSERT_TRUE(spectrometer->TakeDark());
    ASSERT_TRUE(spectrometer->ApplyIntegrationTime(100000));
    ASSERT_TRUE(spectrometer->TakeReference());
    ASSERT_TRUE(spectrometer->ApplyIntegrationTime(50000));
    const std::vector<double> dark = spectrometer->GetDarkSpectrum();
    const std::vector<double> reference = spectrometer->GetReferenceSpectrum();
    Halyx::ISensor* sensor = spectrometer->GetChannels().value(0)->GetSensor();
    ASSERT_NE(sensor, nullptr);
    // A short period keeps the wait for each row's spectrum short.
    sensor->SetSamplePeriod(0.05);
    const QList<Halyx::IMeasurement*> measurements = sensor->GetMeasurements(true);
    // Measurement 5 delivers the intensity spectrum and 8 the transmittance spectrum, or whatever
    // the keys put in its place.
    auto* intensityMeasurement = dynamic_cast<KorvoMeasurement*>(measurements.value(5));
    auto* transmittanceMeasurement = dynamic_cast<KorvoMeasurement*>(measurements.value(8));
    ASSERT_NE(intensityMeasurement, nullptr);
    ASSERT_NE(transmittanceMeasurement, nullptr);
    NewDataRecorder intensity(*intensityMeasurement);
    NewDataRecorder shown(*transmittanceMeasurement);
    ASSERT_TRUE(spectrometer->PrepareSampling());
    ASSERT_TRUE(spectrometer->StartSampling(0));

    // The values index the expected array in the loop below, so both must keep the same order.
    enum Shown
    {
        Transmittance,
        Dark,
        Reference,
        Intensity
    };
    // The keys change while one run goes on, so here they count when a spectrum is delivered,
    // unlike the output letters, which are read at the start.
    const struct
    {
        const char* name;
        bool ctrlShift;
        const char* letters;
        Shown expected;
    } cases[] = {
        {"K", true, "K", Dark},
        {"R", true, "r", Reference},
        {"I", true, "I", Intensity},
        {"K before R and I", true, "IRK", Dark},
        {"R before I", true, "IR", Reference},
        {"no letter", true, "", Transmittance},
        {"letters without Ctrl and Shift", false, "K", Transmittance},
    };
    // The delivered spectra begin at this pixel, while the dark and reference vectors begin at
    // pixel 0.
    constexpr size_t kFirstPixel = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard.HoldShiftAndControl(c.ctrlShift);
        keyboard.HoldLetters(c.letters);
        // Both recorders are emptied after the keys are set, so what they hold next was delivered
        // under the new keys.
        intensity.mValues.clear();
        shown.mValues.clear();
        ASSERT_TRUE(WaitFor([&] {
            spectrometer->PollForData();
            return !shown.mValues.empty();
        }));
        // Both spectra come from the same read, so each delivered intensity can serve to compute
        // the transmittance expected beside it.
        ASSERT_EQ(shown.mValues.size(), intensity.mValues.size());
        // Two numbers are recorded for each pixel, so half the size is the pixel count; every
        // 400th pixel is enough of a sample.
        for (size_t p = kFirstPixel; p < kFirstPixel + shown.mValues.size() / 2; p += 400) {
            // Pixel 406 is the 400th after the first one, so its value is at 801 and its
            // wavelength at 800.
            const size_t at = 2 * (p - kFirstPixel) + 1;
            const double i = intensity.mValues[at];
            // The intensity still contains the dark signal, so dark is subtracted before the
            // fraction is taken, and the result is scaled to percent.
            const double expected[] = {100.0 * TransmittanceFraction(i - dark[p], reference[p], dark[p]),
                                       dark[p], reference[p], i};
            EXPECT_DOUBLE_EQ(shown.mValues[at], expected[c.expected]) << "pixel " << p;
            EXPECT_DOUBLE_EQ(shown.mValues[at - 1], intensity.mValues[at - 1]) << "wavelength of pixel " << p;
        }
    }
    spectrometer->StopSampling();
}

// The maker's spectrometer behind a wireless sensor's USB tunnel, listed by the root's dongle scanner.
class TunnelledOOInterfaceTest : public OOInterfaceTest
{
protected:
    // Puts the fixture's own spectrometer behind the tunnel of a simulated wireless sensor, so the
    // tests go on using mMaker to set up and question the device. The base's services are added
    // first.
    void AddServices(KorvoHardwareServices& services) override
    {
        OOInterfaceTest::AddServices(services);
        mSensor = new SimulatedWirelessSensor(kName, 1070);
        mSensor->SetConnectionInfo(QByteArray());
        // The tunnel refers to the sensor and shares the spectrometer, so requests arriving over
        // the wireless link end up in mMaker's log.
        mTunnel = std::make_unique<TunnelledUsbDevice>(*mSensor, mMaker);
        ListOnDongleScanner(services, mSensor, mRelay);
    }

    const QString kName = QStringLiteral("Spectrometer 1");
    std::unique_ptr<ZBLEScanner> mRelay;
    SimulatedWirelessSensor* mSensor = nullptr; // owned by the scanner
    std::unique_ptr<TunnelledUsbDevice> mTunnel;
};

// Connects through the tunnel, clears the device's log and then polls, so that each request left
// in the log was caused by the polls.
TEST_F(TunnelledOOInterfaceTest, TheConnectionPollKeepsTheTunnelAliveWithAnInformationQuery)
{
    // Connecting reads the calibration, so the record has to be there before.
    mMaker->SetCalibrationRecord(CalibrationRecord({380.0, 0.25, 0.0}));
    Halyx::IInterface* interface = mRoot->ConnectWirelessDevice(20, 0, kName, false, 0);
    ASSERT_NE(interface, nullptr);
    ASSERT_TRUE(interface->ConnectTo(kName));
    auto* spectrometer = dynamic_cast<OOInterface*>(interface);
    ASSERT_NE(spectrometer, nullptr);
    // The connection type tells the tunnel from a cable; a direct USB driver would make the rest
    // of the test pointless.
    ASSERT_EQ(spectrometer->GetUsbDriver()->GetConnectionType(), 2);
    ASSERT_EQ(spectrometer->GetWavelengthTable().size(), 3694u);

    // Every request the device sees must be the query for information slot 1, 128 bytes in.
    const auto keepAlives = [&] {
        const QVector<SimulatedSpectrometer::VendorRequest> requests = mMaker->VendorRequests();
        const bool allQueries = std::all_of(requests.begin(), requests.end(), [](const auto& request) {
            return request.in && request.request == 0x05 && request.value == 1 && request.index == 0 &&
                   request.length == 128;
        });
        // One request of another kind gives -1 and fails the comparisons, so the count stands for
        // queries alone. An empty log gives 0.
        return allQueries ? requests.size() : -1;
    };
    // Drops the requests made while connecting, which include others than the query.
    mMaker->ClearLog();
    mRoot->PollConnections();
    EXPECT_EQ(keepAlives(), 1);
    EXPECT_NE(spectrometer->GetChannels().value(0)->GetSensor(), nullptr);
    // Within two seconds of the last one no other query goes; after them the next does.
    mRoot->PollConnections();
    // This poll comes right after the first, and the count must stay at 1: polling often must not
    // load the wireless link.
    EXPECT_EQ(keepAlives(), 1);
    EXPECT_TRUE(WaitFor([&] {
        // The wait itself polls, because the query is sent only from a connection poll and not by
        // a timer of its own.
        mRoot->PollConnections();
        return keepAlives() == 2;
    }));
}

// A progress sink that does what the test asks at each step of the search.
class StepSink : public IProgressSink
{
public:
    // The sink is active as long as the object lives, so each test part keeps its own in a block.
    // The end action may be left out.
    explicit StepSink(std::function<void()> onStep, std::function<void()> onEnd = {})
        : mOnStep(std::move(onStep)), mOnEnd(std::move(onEnd))
    {
        InstallProgressSink(this);
    }
    // Takes the sink away again before its functions are destroyed.
    ~StepSink() override { InstallProgressSink(nullptr); }
    void Begin(int) override {}
    // Called from within the running search, so the action can throw out of it or call the
    // spectrometer in the middle of it.
    void Step(int) override { mOnStep(); }
    void End() override
    {
        // Calling an empty std::function would throw, so the default is skipped.
        if (mOnEnd) {
            mOnEnd();
        }
    }

private:
    std::function<void()> mOnStep;
    std::function<void()> mOnEnd;
};

// Interrupts, stops, finishes and fails the search during acquisition, and checks each time
// whether the interface is acquiring afterwards.
TEST_F(OOInterfaceTest, TheSearchGivesBackAcquisitionUnlessSamplingStoppedMeanwhile)
{
    OOInterface* spectrometer = PlugMaker();
    ASSERT_NE(spectrometer, nullptr);
    {
        // Cancelled: the failure is reported at the next data poll, which ends acquisition.
        ASSERT_TRUE(spectrometer->StartSampling(0));
        StepSink cancel([] { throw ProgressCancelException(); });
        // The exception passes through the search to the caller, which must find acquisition given
        // back all the same.
        EXPECT_THROW(spectrometer->AutoSetIntegrationTime(), ProgressCancelException);
        EXPECT_TRUE(spectrometer->IsAcquiring());
        // Without this poll the interface would go on saying that it acquires; the poll is where
        // the failed run ends.
        spectrometer->PollForData();
        EXPECT_FALSE(spectrometer->IsAcquiring());
    }
    {
        ASSERT_TRUE(spectrometer->StartSampling(0));
        // Sampling is stopped while the search has hold of acquisition. The search still finishes
        // and succeeds, but must not start again what was stopped.
        StepSink stop([&] { spectrometer->StopSampling(); });
        EXPECT_TRUE(spectrometer->AutoSetIntegrationTime());
        EXPECT_FALSE(spectrometer->IsAcquiring());
    }
    {
        // A finished search ends its progress first and gives acquisition back after; a failed one
        // gives it back before the progress ends.
        ASSERT_TRUE(spectrometer->PrepareSampling());
        ASSERT_TRUE(spectrometer->StartSampling(0));
        // One entry for each search that ends, noting whether acquisition was already back at that
        // moment.
        std::vector<bool> acquiringAtEnd;
        StepSink ends([] {}, [&] { acquiringAtEnd.push_back(spectrometer->IsAcquiring()); });
        EXPECT_TRUE(spectrometer->AutoSetIntegrationTime());
        EXPECT_TRUE(spectrometer->IsAcquiring());
        // Makes the second search fail on the same sink and in the same run.
        mMaker->Stall(0x09, true);
        EXPECT_FALSE(spectrometer->AutoSetIntegrationTime());
        mMaker->Stall(0x09, false);
        // The finished search ended its progress while acquisition was still held, hence false
        // first; the failed one had given it back already, hence true.
        EXPECT_EQ(acquiringAtEnd, (std::vector<bool>{false, true}));
        spectrometer->PollForData();
        spectrometer->StopSampling();
    }
}

// Counts the root's sensor-changed events.
class SensorChangeCounter : public ZEventHandlerHost
{
public:
    explicit SensorChangeCounter(Halyx::IHalyx& root)
    {
        // Counts from its construction on, so changes made before are not seen.
        root.SensorChanged.AddHandler(MakeDelegate(this, &SensorChangeCounter::OnChanged));
    }
    void OnChanged(Halyx::IHalyx&, Halyx::SensorEventArgs&) { ++mCount; }
    int mCount = 0;
};

// Two spectrometers of one kind found by the scan are told apart by letters that the interfaces keep:
// their channels put the letter before their name, and a refresh that changes nothing renames nothing.
TEST_F(OOInterfaceTest, LikeSpectrometersKeepTheirLettersAndTheirChannelsShowThem)
{
    std::vector<std::shared_ptr<SimulatedSpectrometer>> devices;
    // Each device is plugged in and polled twice before the next comes, so the interfaces are made
    // in a fixed order and the first gets letter A.
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_shared<SimulatedSpectrometer>(kMakerProduct));
        devices.back()->SetCalibrationRecord(CalibrationRecord({380.0, 0.25, 0.0}));
        mBus->Plug(QStringLiteral("1-%1").arg(++mPorts), devices.back());
        mRoot->PollConnections();
        mRoot->PollConnections();
    }
    QStringList prefixes;
    QStringList names;
    // The root lists other interfaces too, so they are picked out by class.
    for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
        if (auto* spectrometer = dynamic_cast<OOInterface*>(interface)) {
            prefixes.append(spectrometer->GetChannelLabelPrefix());
            ASSERT_EQ(spectrometer->GetChannels().size(), 1);
            names.append(spectrometer->GetChannels().value(0)->GetName());
        }
    }
    EXPECT_EQ(prefixes, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("A: Spectrometer"), QStringLiteral("B: Spectrometer")}));

    // Made after the scan, so the changes that plugging in caused are not counted.
    SensorChangeCounter changes(*mRoot);
    // Letters already fit, so a refresh that is not forced reports nothing. With true as the
    // second argument a change is reported for each of the two spectrometers, although the letters
    // are the same.
    mRoot->UpdateInterfaceQualifiers(2, false);
    EXPECT_EQ(changes.mCount, 0);
    mRoot->UpdateInterfaceQualifiers(2, true);
    EXPECT_EQ(changes.mCount, 2);
    // Both devices are taken off first, and one poll then handles the two losses together.
    for (int i = mPorts; i > 0; --i) {
        mBus->Unplug(QStringLiteral("1-%1").arg(i));
    }
    mRoot->PollConnections();
}

// Starts and stops each kind of interface with no device attached and no data poll, the state in
// which its thread has nothing to wake it but the stop.
TEST_F(OOInterfaceTest, AStopBeforeTheFirstDataPollWakesTheThreadAndTheInterfaceGoesAtOnce)
{
    for (int32_t type : {12, 20, 27}) {
        SCOPED_TRACE(type);
        auto spectrometer = std::make_unique<OOInterface>(type);
        spectrometer->SetSettlingTimes(0, 0);
        ASSERT_TRUE(spectrometer->PrepareSampling());
        ASSERT_TRUE(spectrometer->StartSampling(0));
        EXPECT_TRUE(spectrometer->IsAcquiring());
        // While a run goes on, a second start and a new preparation are both refused, and the run
        // itself is not disturbed.
        EXPECT_FALSE(spectrometer->StartSampling(0));
        EXPECT_FALSE(spectrometer->PrepareSampling());
        // PollForData was never called, so the thread is still waiting for it; the stop has to get
        // it out of that wait by itself.
        spectrometer->StopSampling();
        EXPECT_FALSE(spectrometer->IsAcquiring());
        // Destroying the interface right after the stop must not have to wait for a thread that is
        // still asleep.
        spectrometer.reset();
    }
}

} // namespace
