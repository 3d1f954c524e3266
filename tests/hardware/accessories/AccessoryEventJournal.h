/*
 * Turns events of a root object into short text lines, so that a test can compare what happened,
 * and in which order, with a list of strings. The constructor subscribes a private handler for
 * each event; a handler formats its arguments and appends one line to mLines. Take hands the lines
 * over and starts again from empty. The two query handlers also answer the sender through the
 * event arguments, so a test has to fill the keep sets before it runs the step that raises the
 * query.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/InterfaceEventArgs.h"

#include <QSet>
#include <QStringList>

// Writes the root's accessory, output and melt-temperature events into a journal, one line each
// ("AccessoryAdded 2", "OutputConnected <name>", "MeltTemp 0 step 1 2 37.5"). Query events are kept
// (their flag cleared) for the accessory types and output kinds listed in keepTypes / keepOutputKinds.
class AccessoryEventJournal : public ZEventHandlerHost
{
public:
    // The root is used here to subscribe and is not stored. Handlers are bound to this object, so
    // events raised before the construction are missing from the journal.
    explicit AccessoryEventJournal(Halyx::IHalyx& root)
    {
        root.AccessoryAdded.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnAdded));
        root.AccessoryRemoved.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnRemoved));
        root.AccessoryConnected.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnConnected));
        root.AccessoryDisconnected.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnDisconnected));
        root.AccessoryQuery.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnAccessoryQuery));
        root.OutputQuery.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnOutputQuery));
        root.OutputAdded.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnOutputAdded));
        root.OutputRemoved.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnOutputRemoved));
        root.OutputConnected.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnOutputConnected));
        root.OutputDisconnected.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnOutputDisconnected));
        root.MeltTempCommand.AddHandler(MakeDelegate(this, &AccessoryEventJournal::OnMeltTemp));
    }

    // Swapping with an empty list returns the lines in order of arrival and clears the journal in
    // one step. Each call therefore covers just the events since the call before it, and a second
    // call in a row returns an empty list.
    QStringList Take()
    {
        QStringList lines;
        lines.swap(mLines);
        return lines;
    }

    QStringList mLines;
    // Accessory types, which are numbered apart from output kinds: a fan is accessory type 1 but
    // output kind 7. Both sets start empty, and then the queries are recorded without an answer.
    QSet<int32_t> mKeepTypes;
    QSet<uint32_t> mKeepOutputKinds;

private:
    void Accessory(const char* event, const Halyx::AccessoryChangedEventArgs& args)
    {
        mLines.append(QStringLiteral("%1 %2").arg(QLatin1String(event)).arg(args.mAccessoryType));
    }
    // The line ends in the output's type number, so an output of type 7 gives "OutputConnected 7".
    void Output(const char* event, const Halyx::IOutput& output)
    {
        mLines.append(QStringLiteral("%1 %2").arg(QLatin1String(event)).arg(output.GetOutputType()));
    }
    void OnAdded(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
    {
        Accessory("AccessoryAdded", args);
    }
    void OnRemoved(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
    {
        Accessory("AccessoryRemoved", args);
    }
    void OnConnected(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
    {
        Accessory("AccessoryConnected", args);
    }
    void OnDisconnected(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
    {
        Accessory("AccessoryDisconnected", args);
    }
    void OnAccessoryQuery(Halyx::IHalyx&, Halyx::AccessoryQueryEventArgs& args)
    {
        mLines.append(QStringLiteral("AccessoryQuery %1").arg(args.mAccessoryType));
        // The line is written before this test, so a query shows in the journal whether or not the
        // accessory is kept. The flag is left alone for other types and is not set to true here.
        if (mKeepTypes.contains(args.mAccessoryType)) {
            args.mUnused = false;
        }
    }
    void OnOutputQuery(Halyx::IHalyx&, Halyx::OutputQueryEventArgs& args)
    {
        mLines.append(QStringLiteral("OutputQuery %1").arg(args.mOutput->GetOutputType()));
        if (mKeepOutputKinds.contains(args.mOutput->GetOutputType())) {
            args.mUnused = false;
        }
    }
    // For the output events the sender is the output itself, so the arguments are not needed.
    void OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs&)
    {
        Output("OutputAdded", output);
    }
    void OnOutputRemoved(Halyx::IOutput& output, Halyx::OutputChangedEventArgs&)
    {
        Output("OutputRemoved", output);
    }
    void OnOutputConnected(Halyx::IOutput& output, Halyx::OutputChangedEventArgs&)
    {
        Output("OutputConnected", output);
    }
    void OnOutputDisconnected(Halyx::IOutput& output, Halyx::OutputChangedEventArgs&)
    {
        Output("OutputDisconnected", output);
    }
    void OnMeltTemp(Halyx::IHalyx&, Halyx::MeltTempCommandEventArgs& args)
    {
        mLines.append(QStringLiteral("MeltTemp %1 step %2 %3 %4")
                          .arg(args.mCommand)
                          .arg(args.mStep)
                          .arg(args.mValue)
                          .arg(args.mRealValue));
    }
};
