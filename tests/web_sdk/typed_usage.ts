// Uses of the page API under strict settings: what a page may write compiles, and each marked misuse is
// refused (tsc reports an unused @ts-expect-error when a declaration lets a misuse through).

async function inGameWindow(): Promise<void> {
  // Outside the desktop app the globals are absent: a call needs the feature test first.
  // @ts-expect-error possibly undefined
  window.__MORVANE_EXIT();

  if (typeof window.__MORVANE_APP_VERSION !== 'string') return;
  const api = window as Window & MorvanePageApi;

  const version: string = api.__MORVANE_APP_VERSION;
  const state: MorvaneWindowState = await api.__MORVANE_GET_STATE();
  const logicalWidth: number = state.width / window.devicePixelRatio;
  console.log(version, logicalWidth, state.fullscreen, state.screenWidth, state.screenHeight);

  // Functions that give back nothing.
  const none: void = api.__MORVANE_SET_SIZE(1280, 720);
  api.__MORVANE_SET_FULLSCREEN(true);
  api.__MORVANE_SAVE_DISPLAY('windowed', '1280x720');
  api.__MORVANE_SAVE_DISPLAY('fullscreen', `${state.width}x${state.height}`);
  api.__MORVANE_DISCORD({ details: 'Level 3', state: 'Boss fight', buttonLabel: 'Play', buttonUrl: 'https://x.test/' });
  api.__MORVANE_DISCORD();
  api.__MORVANE_DISCORD(null);
  api.__MORVANE_AUDIO.play('/music/theme.ogg');
  api.__MORVANE_AUDIO.play('/music/theme.ogg', 42.5);
  api.__MORVANE_AUDIO.setVolume(0.5);
  api.__MORVANE_AUDIO.skip();
  console.log(none);

  // @ts-expect-error strings are refused by the shell
  api.__MORVANE_SET_SIZE('1280', '720');
  // @ts-expect-error both sizes are required
  api.__MORVANE_SET_SIZE(1280);
  // @ts-expect-error the argument is required
  api.__MORVANE_SET_FULLSCREEN();
  // @ts-expect-error gives back nothing
  api.__MORVANE_SET_FULLSCREEN(true).then(() => {});
  // @ts-expect-error no such activity key
  api.__MORVANE_DISCORD({ detail: 'typo' });
  // @ts-expect-error the start time is a number
  api.__MORVANE_AUDIO.play('/music/theme.ogg', '12');
  // @ts-expect-error no such member
  api.__MORVANE_AUDIO.fadeOut(1);

  // Recording: promises with the path, rejections with the recorder's texts.
  try {
    const path: string = await api.__MORVANE_RECORD.start();
    const recording: boolean = await api.__MORVANE_RECORD.status();
    const finished: string = await api.__MORVANE_RECORD.stop();
    console.log(path, recording, finished);
  } catch (e) {
    const text = e as MorvaneRecordStartError | MorvaneRecordStopError;
    if (text === 'Already recording' || text === 'Not recording') return;
    // @ts-expect-error not one of the recorder's texts
    const wrong: MorvaneRecordStartError = 'Already started';
    console.log(wrong);
  }
  const missing: MorvaneRecordStartError = 'Failed to start ffmpeg: No such file or directory (os error 2)';
  const folder: MorvaneRecordStartError = 'Permission denied (os error 13)';
  const refused: MorvaneBridgeError = 'Command recording_start refused: origin https://other.test is not allowed';
  const argument: MorvaneArgumentError =
    'invalid args `height` for command `set_window_size`: command set_window_size missing required key height';
  console.log(missing, folder, refused, argument);

  // The low-level invoke function, for debug_log.
  if (window.__morvaneInvoke) {
    const logged: null = await window.__morvaneInvoke('debug_log', { msg: 'hello' });
    const viaInvoke: MorvaneWindowState = await window.__morvaneInvoke('get_window_state');
    console.log(logged, viaInvoke);
    // @ts-expect-error debug_log takes a msg
    await window.__morvaneInvoke('debug_log', { message: 'hello' });
  }
}

// The hook: the page defines it; the parameters are typed from the declaration.
window.__MORVANE_AUDIO_EVENT = (event, time, duration) => {
  const name: MorvaneAudioEventName = event;
  if (event === 'timeupdate') console.log(time.toFixed(1), duration.toFixed(1));
  console.log(name);
};
// @ts-expect-error the position and duration are numbers
window.__MORVANE_AUDIO_EVENT = (event: string, time: string) => console.log(event, time);

void inGameWindow();
