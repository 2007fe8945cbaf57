#pragma once
// Bridge methods of voiced lines: audio.console and audio.options say what the voice console
// opens with, audio.speakable what a text would speak, audio.generateLine starts one line and
// answers its task id at once, audio.generateChapter and audio.cancelChapter run and stop the
// chapter batch (its progress is the store "audio-batch"). A single line is cancelled through
// its task.
namespace tavrin {

class AudioJobs;
class RpcRegistry;

void registerAudioMethods(RpcRegistry& rpc, AudioJobs& jobs);

}  // namespace tavrin
