#include "coding/LuaThread.h"

LuaThread::~LuaThread()
{
    Stop();
}

void LuaThread::Start()
{
    mStarted.store(true);
}

void LuaThread::Stop()
{
    mStarted.store(false);
}
